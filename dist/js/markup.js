/** Makes a value safe as text inside markup, also inside double-quoted attributes; none is empty. */
export function esc(value) {
  const text = value === undefined || value === null ? '' : String(value);
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
