// @vitest-environment node
// The front end's layout rules: a feature reaches another only through that feature's
// index.ts, no two features lean on each other (no import circle between features), ai/
// reaches only shared/, and shared/ reaches neither ai/ nor any feature.
import { describe, expect, it } from 'vitest';

// Every source file's text, by its path under src/.
const SOURCES: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>('../src/**/*.{ts,svelte}', { query: '?raw', import: 'default', eager: true }),
  ).map(([path, text]) => [path.replace('../src/', ''), text]),
);
// Folders under src/ that are not features: anything may import them directly. The model-call
// client and what several features share of the assistant (ai/) sit above shared/ only.
const COMMON = new Set(['shared', 'styles', 'ai']);
// What each common folder may import, besides itself.
const COMMON_REACH: Record<string, Set<string>> = {
  shared: new Set(['styles']),
  styles: new Set(),
  ai: new Set(['shared', 'styles']),
};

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

// The top folder a relative import from `file` lands in; null for a package, a file of src/
// itself, or a path outside src/ (reported by `violation`).
function targetFolder(file: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const target = normalize(`${file.replace(/[^/]*$/, '')}${specifier.replace(/\?.*$/, '')}`);
  if (target.startsWith('..')) return null;
  const parts = target.split('/');
  // A top folder, named alone ('../mail') or with a path inside it; else a file of src/ itself.
  return parts.length > 1 || !parts[0]!.includes('.') ? parts[0]! : null;
}

// Why `specifier`, imported by `file` (a path relative to src/), breaks the rule; null when it
// doesn't.
function violation(file: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const target = normalize(`${file.replace(/[^/]*$/, '')}${specifier.replace(/\?.*$/, '')}`);
  if (target.startsWith('..')) return `${file} reaches outside src/: ${specifier}`;
  const parts = target.split('/');
  const to = targetFolder(file, specifier);
  const from = file.includes('/') ? file.split('/')[0]! : null;
  if (to === null || to === from) return null;
  if (from !== null && COMMON.has(from) && !COMMON_REACH[from]!.has(to)) {
    return COMMON.has(to) ? `${file}: ${from}/ imports ${to}/` : `${file}: ${from}/ imports the ${to} feature`;
  }
  if (COMMON.has(to)) return null;
  const rest = parts.slice(1).join('/');
  if (rest === '' || rest === 'index' || rest === 'index.ts') return null;
  return `${file} imports ${specifier}: go through ${to}/index.ts`;
}

// Which features each feature imports (types included), with one file naming each edge.
function featureGraph(sources: Record<string, string>): Map<string, Map<string, string>> {
  const graph = new Map<string, Map<string, string>>();
  for (const [file, text] of Object.entries(sources)) {
    const from = file.includes('/') ? file.split('/')[0]! : null;
    if (from === null || COMMON.has(from)) continue;
    for (const specifier of specifiers(text)) {
      const to = targetFolder(file, specifier);
      if (to === null || to === from || COMMON.has(to)) continue;
      if (!graph.has(from)) graph.set(from, new Map());
      if (!graph.get(from)!.has(to)) graph.get(from)!.set(to, file);
    }
  }
  return graph;
}

// Every import circle between features, each as "a -> b (file) -> ... -> a", found by a walk
// from each feature back to itself through features that sort after it (so each circle is
// named once, from its first feature).
function circles(graph: Map<string, Map<string, string>>): string[] {
  const found: string[] = [];
  const walk = (start: string, at: string, path: string[], seen: Set<string>) => {
    for (const [to, file] of graph.get(at) ?? []) {
      const step = `${at} -> ${to} (${file})`;
      if (to === start) found.push([...path, step].join(', '));
      else if (to > start && !seen.has(to)) walk(start, to, [...path, step], new Set([...seen, to]));
    }
  };
  for (const start of [...graph.keys()].sort()) walk(start, start, [], new Set([start]));
  return found;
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
    ['shared/ipc.ts', '../ai/ai', 'shared/ imports ai/'],
    ['ai/recall.ts', '../mail', 'ai/ imports the mail feature'],
    ['ai/recall.ts', '../shared/mailrecords', null],
    ['todos/state.svelte.ts', '../ai/drafting', null],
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

  it('finds a circle between features, and names its files', () => {
    const graph = featureGraph({
      'mail/list.ts': "import { a } from '../search';",
      'search/bar.ts': "import type { M } from '../mail';",
      'compose/host.ts': "import { b } from '../mail'; import { c } from '../ai/ai';",
      'ai/ai.ts': "import { d } from '../shared/ipc';",
    });
    expect(circles(graph)).toEqual(['mail -> search (mail/list.ts), search -> mail (search/bar.ts)']);
    graph.get('search')!.delete('mail');
    expect(circles(graph)).toEqual([]);
  });

  it('has no import circle between features', () => {
    expect(circles(featureGraph(SOURCES))).toEqual([]);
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
