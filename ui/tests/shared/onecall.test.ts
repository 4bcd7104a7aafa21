// @vitest-environment node
// One way to call the back end: the typed wrappers of shared/ipc.ts. No other file names a
// command to the bridge or reaches the bridge itself, so every call's arguments and answer
// are the contract's.
import { describe, expect, it } from 'vitest';

const SOURCES: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>('../../src/**/*.{ts,svelte}', { query: '?raw', import: 'default', eager: true }),
  ).map(([path, text]) => [path.replace('../../src/', ''), text]),
);
// The wrappers, the bridge they call and the event subscriptions.
const THE_WAY = new Set(['shared/ipc.ts', 'shared/bridge.ts', 'shared/events.ts']);

// Each call by command name or reach for the bridge in `text`.
function callsByName(text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(/\b(?:invoke|invokeRaw|call)\s*(?:<[^>()]*>)?\(\s*['"`]([a-z][a-z0-9_]*)['"`]/g)) {
    found.push(m[1]!);
  }
  for (const m of text.matchAll(/__QUORDESK__|\bbridge\(\)|\binvokeRaw\b/g)) found.push(m[0]);
  return found;
}

describe('calls of the back end', () => {
  it.each([
    ["await invoke('list_memories')", ['list_memories']],
    ["deps.invoke<MessageDto[]>('search_messages', { query })", ['search_messages']],
    ["ipc.invokeRaw('get_setting', { key })", ['get_setting', 'invokeRaw']],
    ['window.__QUORDESK__?.invoke(cmd)', ['__QUORDESK__']],
    ['await ipc.searchMessages(q, 100)', []],
    ["ipc.getSetting('theme')", []],
  ])('%s', (text, found) => {
    expect(callsByName(text)).toEqual(found);
  });

  it('go through the wrappers only', () => {
    const outside = Object.entries(SOURCES)
      .filter(([file]) => !THE_WAY.has(file))
      .flatMap(([file, text]) => callsByName(text).map((c) => `${file}: ${c}`));
    expect(outside).toEqual([]);
  });
});
