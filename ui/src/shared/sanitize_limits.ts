// Big bodies are sanitised in slices between which the page gets its thread back. Apart from
// the sanitiser, so that the reading view can tell a big body without loading it.
export const SLICED_FROM_CHARS = 100_000;
