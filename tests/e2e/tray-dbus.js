// Reads and clicks the program's tray icon over the desktop's session bus, as a panel would,
// with the gdbus tool: the status-notifier item's properties and its dbusmenu layout.

/** Runs `gdbus call` on the desktop's bus and resolves its printed reply. */
function gdbus(desktop, dest, objectPath, method, ...args) {
  // "--" keeps arguments such as -1 from being read as options.
  return desktop.x('gdbus', 'call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, '--', ...args);
}

/** The tray icon of the process pid: its bus name, item path and menu path. */
export async function findTray(desktop, pid) {
  const names = (await gdbus(desktop, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames'))
    .match(/':[^']+'/g).map((n) => n.slice(1, -1));
  for (const name of names) {
    let owner;
    try {
      owner = await gdbus(desktop, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', name);
    } catch { continue; }
    if (Number(owner.match(/uint32 (\d+)/)?.[1]) !== pid) continue;
    const root = '/org/ayatana/NotificationItem';
    let xml;
    try {
      xml = await gdbus(desktop, name, root, 'org.freedesktop.DBus.Introspectable.Introspect');
    } catch { continue; }
    const node = xml.match(/<node name=\\?"([^"\\]+)\\?"/)?.[1];
    if (!node) continue;
    const itemPath = `${root}/${node}`;
    const menuPath = (await gdbus(desktop, name, itemPath, 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierItem', 'Menu')).match(/objectpath '([^']+)'/)[1];
    return { name, itemPath, menuPath };
  }
  return null;
}

function unquote(text) {
  return text.replace(/\\(.)/g, '$1');
}

/** One string property of the item ("Title", "IconName", ...). */
export async function itemProperty(desktop, tray, property) {
  const reply = await gdbus(desktop, tray.name, tray.itemPath, 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierItem', property);
  return unquote(reply.match(/<'((?:[^'\\]|\\.)*)'>/)[1]);
}

/**
 * The visible menu rows: { id, label, enabled } for items, { separator: true } for separators.
 * Labels come as the wire carries them (an underscore of the text is doubled there).
 */
export async function menuRows(desktop, tray) {
  const layout = await gdbus(desktop, tray.name, tray.menuPath, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  const rows = [];
  for (const [, id, props] of layout.matchAll(/<\((\d+), \{(.*?)\}, @av \[\]\)>/g)) {
    if (/'visible': <false>/.test(props)) continue;
    if (/'type': <'separator'>/.test(props)) {
      rows.push({ separator: true });
      continue;
    }
    const label = props.match(/'label': <'((?:[^'\\]|\\.)*)'>/);
    rows.push({ id: Number(id), label: label ? unquote(label[1]) : '', enabled: !/'enabled': <false>/.test(props) });
  }
  return rows;
}

/** The rows as short text lines: "label" with " (off)" for disabled items, "---" for separators. */
export async function menuText(desktop, tray) {
  return (await menuRows(desktop, tray)).map((r) => (r.separator ? '---' : r.label + (r.enabled ? '' : ' (off)')));
}

/** Clicks the item with that label, as a panel sends it. */
export async function clickItem(desktop, tray, label) {
  const row = (await menuRows(desktop, tray)).find((r) => r.label === label);
  if (!row) throw new Error(`no menu item "${label}"`);
  return gdbus(desktop, tray.name, tray.menuPath, 'com.canonical.dbusmenu.Event', String(row.id), "'clicked'", '<0>', '0');
}
