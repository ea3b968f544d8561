// How long the browser page takes to check the 64 MiB benchmark file, against
// mdltool check on the same file on the same machine, in turn, round after
// round: the page's time runs from the file chosen to its line shown (its
// transfer into the worker included); mdltool's is the whole process.
//
//   node bench/page_check_bench.mjs [ROUNDS]     (after both presets are built)
import {execFileSync, spawnSync} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {countOf, readArguments} from './usage.mjs';

const rounds = readArguments('page_check_bench',
    'usage: node bench/page_check_bench.mjs [ROUNDS]   (default 7; after both presets are built)\n',
    (args) => {
      if (args.length > 1) throw new Error(`one ROUNDS at most, not ${args.length} arguments`);
      return args.length ? countOf(args[0], 'a number of rounds') : 7;
    });
// The browser's driver is loaded once the arguments are known to be good.
const {chromium} = await import('playwright-core');
const {chromiumFlags} = await import('../tests/web/browser.mjs');

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const work = mkdtempSync(join(tmpdir(), 'oza-page-bench-'));
const file = join(work, 'large.sa2mdl');
execFileSync(join(root, 'build/host/tests/web/write_page_files'), [work, '--large']);

const browser = await chromium.launch({executablePath: '/usr/bin/chromium', args: chromiumFlags});
const page = await browser.newPage();
await page.goto(`file://${join(root, 'build/web/site/index.html')}`);

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const tool = [];
const checked = [];
const done = [];
for (let round = 0; round < rounds; ++round) {
  const start = performance.now();
  const run = spawnSync(join(root, 'build/host/tools/mdltool'), ['check', file]);
  tool.push(performance.now() - start);
  if (run.status !== 0) throw new Error(`mdltool check: ${run.stderr}`);

  await page.setInputFiles('#files', file);
  await page.waitForFunction(() => /^Done/.test(document.getElementById('status').textContent),
      null, {timeout: 300000});
  const times = await page.$eval('#results > li', (row) => Number(row.dataset.checkedMs));
  checked.push(times);
  done.push(await page.$eval('#results > li', (row) => Number(row.dataset.drawnMs)));
}
await browser.close();
rmSync(work, {recursive: true, force: true});

const ratios = checked.map((ms, i) => ms / tool[i]);
console.log(`64 MiB benchmark file, ${rounds} rounds in turn (medians):`);
console.log(`  mdltool check, whole process:     ${median(tool).toFixed(0)} ms`);
console.log(`  page, chosen to its line shown:   ${median(checked).toFixed(0)} ms`);
console.log(`  page, to map, tree and JSON too:  ${median(done).toFixed(0)} ms`);
console.log(`  page / mdltool check, paired:     ${median(ratios).toFixed(2)}`);
