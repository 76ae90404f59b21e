// A minimal ustar writer, enough to build the damaged update packages the tests need (names
// with "..", absolute names, links out, hard links, device files) that the tar tool refuses
// to write.
import { gzipSync } from 'node:zlib';

function header({ name, type = '0', size = 0, mode = 0o644, link = '', major = 0, minor = 0 }) {
  const h = Buffer.alloc(512);
  const put = (text, at, len) => Buffer.from(text, 'utf8').copy(h, at, 0, len);
  const octal = (n, at, len) => put(n.toString(8).padStart(len - 1, '0'), at, len - 1);
  put(name, 0, 100);
  octal(mode, 100, 8);
  octal(0, 108, 8);
  octal(0, 116, 8);
  octal(size, 124, 12);
  octal(Math.floor(Date.now() / 1000), 136, 12);
  h.fill(' ', 148, 156);
  put(type, 156, 1);
  put(link, 157, 100);
  put('ustar\u000000', 257, 8);
  octal(major, 329, 8);
  octal(minor, 337, 8);
  let sum = 0;
  for (const b of h) sum += b;
  put(sum.toString(8).padStart(6, '0') + '\u0000 ', 148, 8);
  return h;
}

/**
 * entries: [{name, data?, type?, mode?, link?}] with type '0' file, '5' folder, '2' symlink,
 * '1' hard link, '3' character device. Resolves to the .tar.gz bytes.
 */
export function tarGz(entries) {
  const parts = [];
  for (const e of entries) {
    const data = e.data === undefined ? Buffer.alloc(0) : Buffer.from(e.data);
    parts.push(header({ ...e, size: e.type && e.type !== '0' ? 0 : data.length }));
    if ((!e.type || e.type === '0') && data.length) {
      parts.push(data, Buffer.alloc((512 - (data.length % 512)) % 512));
    }
  }
  parts.push(Buffer.alloc(1024));
  return gzipSync(Buffer.concat(parts));
}
