// The notes screen's rules: note dates, the note being edited and its save, pinned files.
import type { PinnedFileDto } from '../shared/contract';
export type { JoplinFolder, JoplinNote } from '../shared/contract';

export interface TemplateDto {
  id: number;
  name: string;
  subject: string;
  body: string;
}
export type { PinnedFileDto };

// Joplin counts in milliseconds; the list's date label in seconds.
export const noteSeconds = (updatedMs: number) => Math.floor((Number(updatedMs) || 0) / 1000);

export interface NoteEditor {
  // Empty until Joplin has the note.
  id: string;
  title: string;
  body: string;
  notebook: string | null;
  unsaved: boolean;
}

export function newEditor(notebook: string | null): NoteEditor {
  return { id: '', title: '', body: '', notebook, unsaved: true };
}

export interface NoteSaver {
  create: (title: string, body: string, notebook: string | null) => Promise<string>;
  update: (id: string, title: string, body: string) => Promise<null>;
}

// A new note is created once; its id is kept so the next save updates it. A failure leaves
// the editor as it was, still unsaved.
export async function saveNote(e: NoteEditor, s: NoteSaver): Promise<void> {
  const { title, body } = e;
  if (e.id) await s.update(e.id, title, body);
  else {
    const id = await s.create(title, body, e.notebook);
    if (!id) throw new Error('Joplin answered no id for the new note');
    e.id = id;
  }
  // Typing during the save keeps the mark.
  if (e.title === title && e.body === body) e.unsaved = false;
}

// A file read as a data URL, as pin_file takes it.
export function pinPayload(dataUrl: string, type: string): { mime: string; data: string } {
  const comma = dataUrl.indexOf(',');
  return { mime: type || 'application/octet-stream', data: comma < 0 ? '' : dataUrl.slice(comma + 1) };
}

export const templateButton = (id: number | null) => (id === null ? 'Create template' : 'Save template');
