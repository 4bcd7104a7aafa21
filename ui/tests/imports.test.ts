// The front end's layout rule: a feature reaches another only through that feature's
// index.ts, and shared/ reaches no feature.
import { describe, expect, it } from 'vitest';

// Every source file's text, by its path under src/.
const SOURCES: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>('../src/**/*.{ts,svelte}', { query: '?raw', import: 'default', eager: true }),
  ).map(([path, text]) => [path.replace('../src/', ''), text]),
);
// Folders under src/ that are not features: anything may import them directly.
const COMMON = new Set(['shared', 'styles']);

// Every module specifier a file names: static imports, re-exports and dynamic imports.
function specifiers(text: string): string[] {
  const found: string[] = [];
  const re = /\b(?:from|import)\s*\(?\s*['"]([^'"]+)['"]/g;
  for (const m of text.matchAll(re)) found.push(m[1]!);
  return found;
}

// A path with its '.' and '..' steps resolved; '..' steps above the start are kept.
function normalize(path: string): string {
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..' && out.length > 0 && out[out.length - 1] !== '..') out.pop();
    else out.push(part);
  }
  return out.join('/');
}

// Why `specifier`, imported by `file` (a path relative to src/), breaks the rule; null when it
// doesn't.
function violation(file: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const target = normalize(`${file.replace(/[^/]*$/, '')}${specifier.replace(/\?.*$/, '')}`);
  if (target.startsWith('..')) return `${file} reaches outside src/: ${specifier}`;
  const parts = target.split('/');
  // A top folder, named alone ('../mail') or with a path inside it; else a file of src/ itself.
  const to = parts.length > 1 || !parts[0]!.includes('.') ? parts[0]! : null;
  const from = file.includes('/') ? file.split('/')[0]! : null;
  if (to === null || to === from || COMMON.has(to)) return null;
  if (from === 'shared') return `${file}: shared/ imports the ${to} feature`;
  const rest = parts.slice(1).join('/');
  if (rest === '' || rest === 'index' || rest === 'index.ts') return null;
  return `${file} imports ${specifier}: go through ${to}/index.ts`;
}

describe('feature imports', () => {
  it.each([
    ['reading/ReadingPane.svelte', '../mail', null],
    ['reading/ReadingPane.svelte', '../mail/index', null],
    ['reading/ReadingPane.svelte', './attachments', null],
    ['reading/ReadingPane.svelte', '../shared/ipc', null],
    ['reading/ReadingPane.svelte', 'svelte', null],
    ['main.ts', './shell', null],
    ['main.ts', './styles/fonts', null],
    ['reading/ReadingPane.svelte', '../mail/mail.svelte', 'go through mail/index.ts'],
    ['settings/SignaturesCard.svelte', '../compose/RichEditor.svelte', 'go through compose/index.ts'],
    ['main.ts', './shell/App.svelte', 'go through shell/index.ts'],
    ['shared/ipc.ts', '../mail', 'shared/ imports the mail feature'],
    ['shared/ipc.ts', '../mail/lists', 'shared/ imports the mail feature'],
  ])('%s importing %s', (file, specifier, problem) => {
    const v = violation(file, specifier);
    if (problem === null) expect(v).toBeNull();
    else expect(v).toContain(problem);
  });

  it('holds for every file under src/', () => {
    const problems: string[] = [];
    let imports = 0;
    for (const [file, text] of Object.entries(SOURCES)) {
      for (const specifier of specifiers(text)) {
        imports++;
        const v = violation(file, specifier);
        if (v) problems.push(v);
      }
    }
    expect(imports).toBeGreaterThan(Object.keys(SOURCES).length);
    expect(problems).toEqual([]);
  });

  it('gives every feature an index.ts', () => {
    const features = new Set(
      Object.keys(SOURCES)
        .filter((f) => f.includes('/'))
        .map((f) => f.split('/')[0]!)
        .filter((f) => !COMMON.has(f)),
    );
    expect([...features].filter((f) => !(`${f}/index.ts` in SOURCES))).toEqual([]);
  });
});
