/** A value as text; none is empty (never "undefined"). */
export const text = (value) => (value === undefined || value === null ? '' : String(value));

/** Makes a value safe as text inside markup, also inside double-quoted attributes. */
export function esc(value) {
  return text(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
