// The people and contact-list screens; what they offer the other screens goes here once they are built.
export {};
