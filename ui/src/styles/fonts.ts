// Hanken Grotesk 400–700, bundled; only the Latin, Latin Extended and Vietnamese subsets.
import '@fontsource/hanken-grotesk/latin-400.css';
import '@fontsource/hanken-grotesk/latin-500.css';
import '@fontsource/hanken-grotesk/latin-600.css';
import '@fontsource/hanken-grotesk/latin-700.css';
import '@fontsource/hanken-grotesk/latin-ext-400.css';
import '@fontsource/hanken-grotesk/latin-ext-500.css';
import '@fontsource/hanken-grotesk/latin-ext-600.css';
import '@fontsource/hanken-grotesk/latin-ext-700.css';
import '@fontsource/hanken-grotesk/vietnamese-400.css';
import '@fontsource/hanken-grotesk/vietnamese-500.css';
import '@fontsource/hanken-grotesk/vietnamese-600.css';
import '@fontsource/hanken-grotesk/vietnamese-700.css';
// Symbols no bundled or common system face is sure to have.
import './symbols.css';
