// Small text helpers the screens share.

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function stripErrorPrefix(e: unknown): string {
  const s = e instanceof Error ? e.message : String(e);
  return s.startsWith('Error: ') ? s.slice(7) : s;
}

// An error text placed after a sentence of ours starts a sentence of its own.
export function asSentence(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// An avatar's letter: the name's first letter or digit, so quotes and brackets around a name
// (`"Ann"`, `<sales@…>`) never show; '·' for a name without one.
export function avatarInitial(name: string): string {
  const first = /[\p{L}\p{N}]/u.exec(name);
  return first ? first[0].toLocaleUpperCase() : '·';
}

// What a sign-in form still lacks, said plainly; null when both fields are filled.
export function signInMissing(email: string, password: string): string | null {
  const noEmail = !email.trim();
  const noPassword = !password;
  if (noEmail && noPassword) return 'Enter your email and password.';
  if (noEmail) return 'Enter your email.';
  if (noPassword) return 'Enter your password.';
  return null;
}
