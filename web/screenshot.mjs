// The README's picture of the page: the sample Pelli chao with its right
// node's sibling (at 0x128) pointing back to the root, as the README's
// pictures of mdltool show it, checked in the page as built.
//
//   node web/screenshot.mjs docs/page-broken.png    (after the host and web presets are built)
import {copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

import {chromiumFlags} from '../tests/web/browser.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = process.argv[2];
if (!out) throw new Error('usage: node web/screenshot.mjs OUT.png');

const work = mkdtempSync(join(tmpdir(), 'oza-page-shot-'));
const broken = readFileSync(join(root, 'build/host/sample-mod/gd_PC/OzaPelliChao.sa2mdl'));
broken.writeUInt32LE(0x12C, 0x128);
writeFileSync(join(work, 'broken.sa2mdl'), broken);

const browser = await chromium.launch({executablePath: '/usr/bin/chromium', args: chromiumFlags});
const page = await browser.newPage({viewport: {width: 1000, height: 900}});
await page.goto(`file://${join(root, 'build/web/site/index.html')}`);
await page.setInputFiles('#files', join(work, 'broken.sa2mdl'));
await page.waitForFunction(() => /^Done/.test(document.getElementById('status').textContent));
await page.waitForFunction(() => !document.querySelector('#results .drawing') &&
    [...document.images].every((image) => image.complete));
await page.screenshot({path: out, fullPage: true});
await browser.close();
rmSync(work, {recursive: true, force: true});
