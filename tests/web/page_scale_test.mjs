// The page on a folder of 1,000 copies of the sample Pelli chao, opened from
// disk in Debian's Chromium: rows shown as files are checked, long before the
// last, and every file checked within 10 s, the renderer's
// memory under 500 MB, no task on the page's thread longer than 100 ms, and
// only the rows that open by themselves drawn. The memory is held as what the
// run adds to the page's own before it is given files (about 340 MB here),
// since that part depends on the machine, not on the page. bench/page_scale_bench.mjs
// measures larger folders. Paths come from tests/web/CMakeLists.txt.
import {join} from 'node:path';
import {test} from 'node:test';
import assert from 'node:assert/strict';

import {measureFolder} from './scale.mjs';

test('1,000 files: checked in 10 s, under 500 MB, no task over 100 ms', async () => {
  const figures = await measureFolder(`file://${process.env.OZA_SITE}/index.html`,
                                      join(process.env.OZA_SAMPLE_MOD, 'OzaPelliChao.sa2mdl'), 1000);
  console.log(JSON.stringify(figures));
  assert.deepEqual([figures.rows, figures.loading], [1000, 1000]);
  assert.equal(figures.drawn, 2 * 8, 'the eight rows that open by themselves, drawn');
  assert.ok(figures.ms <= 10000, `${figures.ms} ms`);
  assert.ok(figures.firstRowMs < figures.ms / 4, `the first row after ${figures.firstRowMs} ms`);
  assert.ok(figures.peakBytes - figures.idleBytes < 160e6,
            `${figures.peakBytes} bytes at the peak, ${figures.idleBytes} before the run`);
  assert.ok(figures.longestTaskMs <= 100, `a task of ${figures.longestTaskMs} ms`);
});
