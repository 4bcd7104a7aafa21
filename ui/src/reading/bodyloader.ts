// The body builder and its sanitiser, fetched when the first body is shown rather than
// with the first screen.
type Builder = typeof import('./bodybuild');

let loaded: Builder | null = null;
let pending: Promise<Builder> | null = null;

// The builder once it has arrived, else null.
export const bodyBuilder = (): Builder | null => loaded;

export function loadBodyBuilder(): Promise<Builder> {
  pending ??= import('./bodybuild').then((m) => (loaded = m));
  return pending;
}
