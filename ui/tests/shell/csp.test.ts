// @vitest-environment node
import { expect, it } from 'vitest';
import page from '../../index.html?raw';

function policy(): Map<string, string[]> {
  const m = /http-equiv="Content-Security-Policy"\s+content="([^"]*)"/.exec(page);
  expect(m).not.toBeNull();
  const out = new Map<string, string[]>();
  for (const part of (m?.[1] ?? '').split(';')) {
    const [name, ...values] = part.trim().split(/\s+/);
    if (name) out.set(name, values);
  }
  return out;
}

async function sha256(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return btoa(String.fromCharCode(...new Uint8Array(digest)));
}

it('lets only the program’s own scripts run, and each inline script by its hash', async () => {
  const p = policy();
  expect(p.get('default-src')).toEqual(["'self'"]);
  expect(p.get('object-src')).toEqual(["'none'"]);
  expect(p.get('font-src')).toEqual(["'self'"]);
  expect(p.get('img-src')).toEqual(["'self'", 'data:', 'blob:', 'http:', 'https:']);
  // Only followed links pass: the window's navigation policy holds every frame on the origin.
  expect(p.get('frame-src')).toEqual(["'self'", 'http:', 'https:', 'mailto:']);
  const scripts = p.get('script-src') ?? [];
  expect(scripts[0]).toBe("'self'");
  expect(scripts.some((s) => s.includes('unsafe'))).toBe(false);

  const inline = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1] ?? '');
  const hashes = await Promise.all(inline.map(async (s) => `'sha256-${await sha256(s)}'`));
  expect(scripts.slice(1).sort()).toEqual(hashes.sort());
});
