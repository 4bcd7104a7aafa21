// Sanitises a message body into its document (see bodydoc.ts).
import { sanitizeToBody, sanitizeToBodySliced } from '../shared/sanitize';
import { bodySource, finishBodyDocument, type BodyInput } from './bodydoc';

// The whole document for the body frame and the number of remote loads blocked in it.
export function buildBodyDocument(input: BodyInput): { doc: string; blocked: number } {
  const { body, blocked } = sanitizeToBody(bodySource(input), { allowRemote: input.allowRemote === true });
  return finishBodyDocument(body, blocked, input);
}

// The same document, a big body sanitised in slices so the page stays responsive.
export async function loadBodyDocument(input: BodyInput): Promise<{ doc: string; blocked: number }> {
  const { body, blocked } = await sanitizeToBodySliced(bodySource(input), { allowRemote: input.allowRemote === true });
  return finishBodyDocument(body, blocked, input);
}
