// The outreach screen (leads and sequences); what it offers the other screens goes here once it is built.
export {};
