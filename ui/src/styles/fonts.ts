// Hanken Grotesk 400–700, bundled, in subsets loaded by the characters a text uses.
import './hanken.css';
// Symbols no bundled or common system face is sure to have.
import './symbols.css';
