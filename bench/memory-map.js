// Where the pet's memory goes: PSS of every process of the program's tree, by mapping (library,
// heap, anonymous memory, GPU-less GL buffers), after the idle pet has settled.
// Needs a test build (MV_E2E_BUILD, default build-test).
// Usage: node bench/memory-map.js [seconds, default 20] [--bound]  (see pet_session.js)
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, sleep } from '../tests/e2e/harness.js';
import { benchArgs, startPet } from './pet_session.js';
import { tree } from './process_tree.js';

const { bound, seconds } = benchArgs(process.argv.slice(2), 20);

function processName(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return String(pid); }
}

// PSS in KiB by mapping name; anonymous mappings are one group.
function pssByMapping(pid) {
  const groups = new Map();
  let name = null;
  for (const row of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = row.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) { name = head[1] ? path.basename(head[1]) : '[anonymous]'; continue; }
    const pss = row.match(/^Pss:\s+(\d+)/);
    if (pss) groups.set(name, (groups.get(name) || 0) + Number(pss[1]));
  }
  return groups;
}

const desktop = await startDesktop();
let pet;
try {
  pet = await startPet(desktop, { bound });
  await pet.app.eval('pet', 'Math.random = () => 0.9; return true;');
  await sleep(seconds * 1000);
  let all = 0;
  for (const pid of tree(pet.app.proc.pid)) {
    let groups;
    try { groups = pssByMapping(pid); } catch { continue; }
    const total = [...groups.values()].reduce((a, b) => a + b, 0);
    all += total;
    console.log(`== ${processName(pid)} (${pid}): PSS ${(total / 1024).toFixed(1)} MiB`);
    const rows = [...groups].sort((a, b) => b[1] - a[1]).filter(([, kb]) => kb >= 1024);
    for (const [mapping, kb] of rows) console.log(`  ${(kb / 1024).toFixed(1).padStart(6)} MiB  ${mapping}`);
  }
  console.log(`== whole tree: PSS ${(all / 1024).toFixed(1)} MiB`);
} finally {
  await pet?.close();
  await desktop.stop();
}
