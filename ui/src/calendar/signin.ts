export const NO_BUILT_IN =
  "This build of QuorDesk comes without a Google sign-in of its own, so connecting Google Calendar needs your own Google Cloud project. Your other calendars work without it.";
const NEEDS_OWN_FIELDS = "Enter your Google Cloud project's Client ID and Client secret.";

// The sign-in card's rule for a custom Google client: used when the toggle is open and
// either field has text, and then both are needed.
// A build without a client of its own always needs both.
export function signInClient(
  own: boolean,
  clientId: string,
  clientSecret: string,
  builtIn = true,
): { clientId: string | null; clientSecret: string | null } | { error: string } {
  const id = clientId.trim();
  const secret = clientSecret.trim();
  if (!builtIn && !id && !secret) return { error: NEEDS_OWN_FIELDS };
  if (!own || (!id && !secret)) return { clientId: null, clientSecret: null };
  if (!id || !secret) return { error: 'A custom Google client needs BOTH the Client ID and the Client secret.' };
  return { clientId: id, clientSecret: secret };
}
