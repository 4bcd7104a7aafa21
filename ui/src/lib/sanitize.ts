// Every piece of outside HTML shown or edited in the app's own document passes here first:
// scripts, event handlers and script URLs are removed; the compose markers stay.
import DOMPurify from 'dompurify';

export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    ADD_ATTR: ['data-qusig', 'data-ququote', 'target'],
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select'],
  });
}
