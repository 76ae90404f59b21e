// How values from the service become text on a page. The service is not trusted to send the
// types it promises: a record such as {"toString":1} throws in String() and in a template, and
// would stop whatever card or menu was being built.

/** A value as text: a string as it is, a finite number in decimal, anything else empty. */
export function text(value) {
  if (typeof value === 'string') return value;
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

/** A value as a number: a number as it is, a numeric text read, anything else NaN (never throws). */
export function numberOf(value) {
  if (typeof value === 'number') return value;
  return typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
}

/** A value as a finite number, else `fallback`. */
export function finiteOr(value, fallback) {
  const n = numberOf(value);
  return Number.isFinite(n) ? n : fallback;
}

/** A number to show: finite in decimal, anything else empty (never "NaN"). */
export const numberText = (value) => text(numberOf(value));

/** "HH:MM" local time of Unix seconds; empty for a value that is no time (never "NaN:NaN"). */
export function clockText(seconds) {
  const d = new Date(numberOf(seconds) * 1000);
  if (Number.isNaN(d.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** A value as one CSS class name part: letters, digits, "_" and "-" only, else empty. */
export function classPart(value) {
  const part = text(value);
  return /^[A-Za-z0-9_-]{1,40}$/.test(part) ? part : '';
}

/** Makes a value safe as text inside markup, also inside double-quoted attributes. */
export function esc(value) {
  return text(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
