// The notes screen; what it offers the other screens goes here once it is built.
export {};
