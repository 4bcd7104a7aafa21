// The one chip being dragged between the recipient fields of the window.
export interface ChipDrag {
  addr: string;
  from: string;
}

let current: ChipDrag | null = null;

export const RECIPIENT_MIME = 'application/x-durideda-recipient';
export const chipDrag = {
  get: () => current,
  set: (d: ChipDrag | null) => void (current = d),
  active: () => current !== null,
};
