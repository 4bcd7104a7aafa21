// The sign-in card's rule for a custom Google client: used when the toggle is open and
// either field has text, and then both are needed.
export function signInClient(
  own: boolean,
  clientId: string,
  clientSecret: string,
): { clientId: string | null; clientSecret: string | null } | { error: string } {
  const id = clientId.trim();
  const secret = clientSecret.trim();
  if (!own || (!id && !secret)) return { clientId: null, clientSecret: null };
  if (!id || !secret) return { error: 'A custom Google client needs BOTH the Client ID and the Client secret.' };
  return { clientId: id, clientSecret: secret };
}
