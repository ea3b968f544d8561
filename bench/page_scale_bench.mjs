// The browser page on folders of many copies of the sample Pelli chao, opened
// from disk in Chromium: for each size, the time from the folder chosen to
// "Done", the renderer's peak memory beside what it holds idle, the longest
// task on the page's thread and the longest wait of its 100 ms timer
// (tests/web/scale.mjs says how each is measured), and what each file beyond
// the first size costs in memory, kept and at the peak.
//
//   node bench/page_scale_bench.mjs [COUNT...]     (default 1000 5000; after both presets are built)
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {countOf, readArguments} from './usage.mjs';

const counts = readArguments('page_scale_bench',
    'usage: node bench/page_scale_bench.mjs [COUNT...]   (default 1000 5000; after both presets ' +
    'are built)\n',
    (args) => (args.length ? args.map((arg) => countOf(arg, 'a count of files')) : [1000, 5000]));
// The browser's driver is loaded once the arguments are known to be good.
const {measureFolder} = await import('../tests/web/scale.mjs');

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const sample = join(root, 'build/host/sample-mod/gd_PC/OzaPelliChao.sa2mdl');
const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;

const runs = [];
for (const count of counts) {
  const figures = await measureFolder(`file://${join(root, 'build/web/site/index.html')}`, sample,
                                      count);
  runs.push({count, ...figures});
  console.log(`${count} files: ${(figures.ms / 1000).toFixed(1)} s, renderer peak ` +
              `${mb(figures.peakBytes)} (idle ${mb(figures.idleBytes)}, kept after the run ` +
              `${mb(figures.settledBytes)}), longest task ` +
              `${figures.longestTaskMs.toFixed(0)} ms (Chromium's list of the chosen files ` +
              `${figures.chromiumFileListMs.toFixed(0)} ms more), longest timer wait ` +
              `${figures.longestTickMs.toFixed(0)} ms; ${figures.rows} rows, ${figures.drawn} pictures`);
}
for (let i = 1; i < runs.length; ++i) {
  const perFile = (field) => ((runs[i][field] - runs[0][field]) /
                              (runs[i].count - runs[0].count) / 1024).toFixed(1);
  console.log(`${runs[0].count} to ${runs[i].count} files, a file: ${perFile('settledBytes')} KiB ` +
              `kept, ${perFile('peakBytes')} KiB of the peak`);
}
