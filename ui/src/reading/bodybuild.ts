// Sanitises a message body into its document (see bodydoc.ts).
import { sanitizeToBody, sanitizeToBodySliced } from '../shared/sanitize';
import { macrotask } from '../shared/macrotask';
import { bodyShell, bodySource, finishBodyDocument, prepareBodySliced, type BodyInput } from './bodydoc';

export { fillBody } from './bodyfill';

// The whole document for the body frame and the number of remote loads blocked in it.
export function buildBodyDocument(input: BodyInput): { doc: string; blocked: number } {
  const { body, blocked } = sanitizeToBody(bodySource(input), { allowRemote: input.allowRemote === true });
  return finishBodyDocument(body, blocked, input);
}

// A big body: sanitised in slices, and kept as nodes for the frame to take in slices too
// (`fillBody`) into an empty document of the same head (`shell`, marked with `mark`).
export async function loadBodyParts(
  input: BodyInput,
  mark: string,
): Promise<{ shell: string; body: HTMLElement; blocked: number }> {
  const { body, blocked } = await sanitizeToBodySliced(bodySource(input), { allowRemote: input.allowRemote === true });
  await prepareBodySliced(body, 12, macrotask);
  return { shell: bodyShell(input, '', `<meta name="qd-fill" content="${mark}">`), body, blocked };
}
