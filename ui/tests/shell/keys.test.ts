// The one-key mail shortcuts stand back while a field has the focus or a layer is open.
import { afterEach, describe, expect, it } from 'vitest';
import { keyAction, keysHeld, mailOnScreen } from '../../src/shell/keys';
import { listUi } from '../../src/mail/listview.svelte';
import { messages } from '../../src/mail/mail.svelte';
import { message } from '../shared/support';
import type { View } from '../../src/shell/layout';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('keys held from the mail', () => {
  it.each([
    ['nothing open, the focus on a row', '<div data-row="1" tabindex="0" id="t"></div>', false],
    ['a text field', '<input id="t">', true],
    ['a text area', '<textarea id="t"></textarea>', true],
    ['a select', '<select id="t"></select>', true],
    ['an editable area, deep inside', '<div contenteditable="true"><p><b id="t">x</b></p></div>', true],
    ['inside the editor, in a quote island', '<div contenteditable="true"><div contenteditable="false"><span id="t">q</span></div></div>', true],
    ['a dialog open, the focus on the page', '<div role="dialog"></div><span id="t"></span>', true],
    ['the command bar, the focus nowhere', '<div class="bar" role="dialog" aria-modal="true"></div><span id="t"></span>', true],
    ['a menu open', '<div role="menu"></div><span id="t"></span>', true],
    ['a suggestion list open', '<ul role="listbox"></ul><span id="t"></span>', true],
    ['a question of the program', '<div role="alertdialog"></div><span id="t"></span>', true],
  ])('%s', (_n, html, want) => {
    document.body.innerHTML = html;
    const t = document.getElementById('t')!;
    if (t.tabIndex >= 0 || /INPUT|TEXTAREA|SELECT/.test(t.tagName)) t.focus();
    expect(keysHeld(document, t)).toBe(want);
  });

  it('reads the focus when the key comes from the page itself', () => {
    document.body.innerHTML = '<input id="f">';
    document.getElementById('f')!.focus();
    expect(keysHeld(document, document.body)).toBe(true);
  });
});

describe('mail keys only where the mail is on screen', () => {
  it.each<[View, boolean, boolean]>([
    ['mail', true, true],
    ['todos', true, true],
    ['sent', true, true],
    ['spam', true, true],
    // The welcome page stands in for the inbox and the to-dos until an account exists.
    ['mail', false, false],
    ['todos', false, false],
    ['drafts', true, false],
    ['notes', true, false],
    ['people', true, false],
    ['cal', true, false],
    ['outreach', true, false],
    ['agents', true, false],
    ['opportunities', true, false],
    ['settings', true, false],
    ['auto', true, false],
    ['tolvin', true, false],
  ])('%s, accounts %s', (view, accounts, want) => {
    expect(mailOnScreen(view, accounts)).toBe(want);
  });
});

// The star, read and delete keys act on the message the reading pane shows: the selection
// when the list shows it (its own row, or its conversation's when grouped), else the first
// row; never a selected message the list no longer shows.
describe('what a one-key shortcut acts on', () => {
  const rows = [
    { id: 1, subject: 'Quarterly figures' },
    { id: 2, subject: 'Lunch' },
  ];
  const state = new Map([
    [1, { seen: false, flagged: false }],
    [2, { seen: true, flagged: true }],
    [3, { seen: false, flagged: false }],
  ]);
  const at = (id: number) => state.get(id);
  it.each([
    ['the selection, listed', 's', 2, { id: 2, action: 'unstar' }],
    ['a selection the list no longer shows', 's', 3, { id: 1, action: 'star' }],
    ['a selection the list no longer shows', 'u', 3, { id: 1, action: 'read' }],
    ['a selection the list no longer shows', '#', 3, { id: 1, action: 'delete' }],
    ['a selection the list no longer shows', 'Delete', 3, { id: 1, action: 'delete' }],
    ['no selection', 'u', null, { id: 1, action: 'read' }],
    ['the selection, listed', 'u', 2, { id: 2, action: 'unread' }],
    ['a key for no message', 'x', 2, null],
  ] as const)('%s, key %s', (_n, key, selected, want) => {
    expect(keyAction(key, rows, selected, at)).toEqual(want);
  });

  it('acts on nothing with no row shown, and on a grouped conversation\'s selected message', () => {
    expect(keyAction('s', [], 2, at)).toBeNull();
    messages.replace(new Map([[3, message(3, { subject: 'Re: Lunch' })]]));
    listUi.threading = true;
    try {
      expect(keyAction('s', rows, 3, at)).toEqual({ id: 3, action: 'star' });
    } finally {
      listUi.threading = false;
      messages.replace(new Map());
    }
  });
});
