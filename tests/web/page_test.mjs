// The browser page in Debian's Chromium, opened from disk and served on
// 127.0.0.1: what it shows for each kind of file, against the host build's
// mdltool on the same files; that nothing from a file runs as script or
// markup, that no request leaves the page's origin, and that the page stays
// responsive while its worker works. Paths come from the environment that
// tests/web/CMakeLists.txt sets.
import {execFileSync, spawnSync} from 'node:child_process';
import {copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {chromium} from 'playwright-core';

import {chromiumFlags, serve} from './browser.mjs';

const site = process.env.OZA_SITE;
const mdltool = process.env.OZA_MDLTOOL;
const sampleMod = process.env.OZA_SAMPLE_MOD;
const writePageFiles = process.env.OZA_WRITE_PAGE_FILES;

// The folder of files the rows give the page, made once: the sample mod's
// four (one named in capitals, as Windows users may), the broken ones, and
// the writer's.
const work = mkdtempSync(join(tmpdir(), 'oza-page-'));
const folder = join(work, 'gd_PC');
function makeFiles() {
  mkdirSync(folder);
  for (const name of ['OzaTorvikChao', 'OzaTorvikShoes', 'OzaPelliChao'])
    copyFileSync(join(sampleMod, `${name}.sa2mdl`), join(folder, `${name}.sa2mdl`));
  copyFileSync(join(sampleMod, 'OzaPelliJewel.sa2mdl'), join(folder, 'OzaPelliJewel.SA2MDL'));
  const sample = readFileSync(join(sampleMod, 'OzaPelliChao.sa2mdl'));
  const broken = Buffer.from(sample);
  broken.writeUInt32LE(0x12C, 0x128);  // the right node's sibling back to the root
  writeFileSync(join(work, 'broken.sa2mdl'), broken);
  writeFileSync(join(work, 'cut.sa2mdl'), sample.subarray(0, 0x40));
  writeFileSync(join(work, 'not-a-model.sa2mdl'), 'just some text\n');
  writeFileSync(join(work, 'empty.sa2mdl'), '');
  execFileSync(writePageFiles, [work, '--large']);
}

// What mdltool says, run in `work` on the same relative path.
function mdl(...args) {
  const run = spawnSync(mdltool, args, {cwd: work, maxBuffer: 1 << 28});
  return run.stdout.toString();
}

function rows(page) {
  return page.$$eval('#results > li', (items) => items.map((item) => ({
    path: item.querySelector('h2').textContent,
    line: item.querySelector('.line').textContent,
    images: [...item.querySelectorAll('img')].map((image) => ({
      alt: image.alt, src: image.src, width: image.naturalWidth})),
    refused: item.querySelector('.tree-refused')?.textContent ?? null,
    problem: [...item.querySelectorAll('.problem dd')].map((dd) => dd.textContent),
    json: item.querySelector('.json pre')?.textContent ?? null,
  })));
}

async function finished(page) {
  await page.waitForFunction(() => /^Done/.test(document.getElementById('status').textContent),
      null, {timeout: 120000});
  await page.waitForFunction(() => [...document.images].every((image) => image.complete));
}

// The file behind the row's download link whose file name ends in `suffix`.
async function download(page, row, suffix) {
  const [file] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('#results > li').nth(row).locator(`a[download$="${suffix}"]`).click(),
  ]);
  return readFileSync(await file.path(), 'utf8');
}

let browser;
let server;
before(async () => {
  makeFiles();
  browser = await chromium.launch({executablePath: '/usr/bin/chromium', args: chromiumFlags});
  server = await serve(site);
});
after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, {recursive: true, force: true});
});

for (const origin of ['file', 'served']) {
  describe(`the page ${origin === 'file' ? 'opened from disk' : 'served on 127.0.0.1'}`, () => {
    let context;
    let page;
    let requests;
    let violations;
    let ran;
    const pageUrl = () => (origin === 'file' ? `file://${site}/index.html`
                                             : `http://127.0.0.1:${server.address().port}/`);
    const ownOrigin = () => (origin === 'file' ? `file://${site}/`
                                               : `http://127.0.0.1:${server.address().port}/`);

    before(async () => {
      context = await browser.newContext({acceptDownloads: true});
      requests = [];
      violations = [];
      ran = [];
      context.on('request', (request) => requests.push(request.url()));
      await context.exposeFunction('ozaScriptRan', (what) => ran.push(what ?? 'script'));
      await context.exposeFunction('ozaViolation', (what) => violations.push(what));
      await context.addInitScript(() => {
        document.addEventListener('securitypolicyviolation',
            (event) => window.ozaViolation(`${event.violatedDirective} ${event.blockedURI}`));
        // How long after the input a click reached the page's handlers.
        window.addEventListener('click', (event) => {
          window.ozaClickDelay = performance.now() - event.timeStamp;
        }, true);
      });
      page = await context.newPage();
      page.on('dialog', (dialog) => { ran.push(`dialog ${dialog.message()}`); dialog.dismiss(); });
      await page.goto(pageUrl());
    });
    after(async () => context.close());

    test('the four sample files chosen as a gd_PC folder: each loads, its map and tree shown', async () => {
      await page.setInputFiles('#folder', folder);
      await finished(page);
      const shown = await rows(page);
      assert.deepEqual(shown.map((row) => row.path), ['gd_PC/OzaPelliChao.sa2mdl',
        'gd_PC/OzaPelliJewel.SA2MDL', 'gd_PC/OzaTorvikChao.sa2mdl', 'gd_PC/OzaTorvikShoes.sa2mdl']);
      for (const row of shown) {
        assert.equal(row.line, 'loads');
        assert.equal(row.images.length, 2);
        for (const image of row.images) {
          assert.match(image.src, /^blob:/);
          assert.ok(image.width > 0, `${image.alt} is drawn`);
        }
      }
      assert.equal(mdl('check', 'gd_PC'), '');
    });

    test('a file refused in the walk: mdltool check\'s line, its byte map, the red edge', async () => {
      await page.setInputFiles('#files', join(work, 'broken.sa2mdl'));
      await finished(page);
      const [row] = await rows(page);
      assert.equal(row.line + '\n', mdl('check', 'broken.sa2mdl'));
      assert.deepEqual(row.problem, ['node-cycle', '0x128', row.line.replace(/^.*?0x128: /, '')]);
      assert.equal(await download(page, 0, '.map.svg'), mdl('map', '--svg', 'broken.sa2mdl'));
      assert.match(await download(page, 0, '.tree.svg'), /stroke="#d00000"/);
    });

    test('a file dropped on the page is checked as one chosen', async () => {
      const bytes = [...readFileSync(join(work, 'broken.sa2mdl'))];
      await page.evaluate((content) => {
        const dropped = new DataTransfer();
        dropped.items.add(new File([new Uint8Array(content)], 'broken.sa2mdl'));
        document.getElementById('status').textContent = '';  // the last run's "Done"
        document.getElementById('drop').dispatchEvent(
            new DragEvent('drop', {dataTransfer: dropped, bubbles: true, cancelable: true}));
      }, bytes);
      await finished(page);
      const [row] = await rows(page);
      assert.equal(row.line + '\n', mdl('check', 'broken.sa2mdl'));
    });

    test('a file cut short, no model file, an empty file, one over the tree cap', async () => {
      const names = ['cut.sa2mdl', 'not-a-model.sa2mdl', 'empty.sa2mdl', 'over-cap.sa2mdl'];
      await page.setInputFiles('#files', names.map((name) => join(work, name)));
      await finished(page);
      const shown = await rows(page);
      assert.equal(shown.map((row) => (row.line === 'loads' ? '' : row.line + '\n')).join(''),
                   mdl('check', ...names));
      for (const row of shown.slice(0, 3)) assert.notEqual(row.line, 'loads');
      const overCap = shown[3];
      assert.equal(overCap.line, 'loads');
      assert.equal(overCap.images.length, 1, 'the byte map alone');
      assert.equal(overCap.refused, '1001 nodes are more than a tree picture lays out (1000); ' +
                   'the byte map beside draws the file at any size.');
    });

    test('texts from a file are shown as stored, and nothing in them runs', async () => {
      const odd = join(work, '<img src=x onerror=ozaScriptRan()>.sa2mdl');
      copyFileSync(join(work, 'labels.sa2mdl'), odd);
      await page.setInputFiles('#files', [join(work, 'labels.sa2mdl'), odd]);
      await finished(page);
      const shown = await rows(page);
      assert.equal(shown[1].path, '<img src=x onerror=ozaScriptRan()>.sa2mdl');
      const labels = JSON.parse(shown[0].json).labels.map((label) => label.name);
      assert.deepEqual(labels.sort(), ['&#65;', '<img src=x onerror=ozaScriptRan()>']);
      assert.ok(shown[0].json.includes('"<img src=x onerror=ozaScriptRan()>"'));
      assert.equal(await page.locator('#results img:not([src^="blob:"])').count(), 0);
      assert.deepEqual(ran, []);
      assert.deepEqual(violations, [], 'the normal rows raise no CSP violation');
      assert.deepEqual(requests.filter((url) => !url.startsWith(ownOrigin()) &&
                                                !url.startsWith('blob:')), []);
      await page.evaluate(() => {
        const script = document.createElement('script');
        script.textContent = 'ozaScriptRan("inline")';
        document.body.append(script);
      });
      await page.waitForFunction(() => true);
      assert.deepEqual(ran, [], 'an inserted inline script does not run');
      assert.ok(violations.some((what) => what.startsWith('script-src')), violations.join(', '));
    });

    test('the JSON report is mdltool inspect --json\'s', async () => {
      await page.setInputFiles('#files', join(work, 'broken.sa2mdl'));
      await finished(page);
      const [row] = await rows(page);
      const fromPage = JSON.parse(await download(page, 0, '.json'));
      assert.deepEqual(JSON.parse(row.json), fromPage);
      const fromTool = JSON.parse(mdl('inspect', '--json', 'broken.sa2mdl'));
      assert.equal(fromPage.file, 'broken.sa2mdl');
      assert.deepEqual(fromPage, fromTool);
    });

    test('the 64 MiB file: a click is handled within 200 ms while the worker works', async () => {
      await page.setInputFiles('#files', join(work, 'large.sa2mdl'));
      await page.waitForFunction(() => /checking|drawing/.test(
          document.getElementById('status').textContent));
      await page.click('#stop');
      await page.waitForFunction(() => document.getElementById('status').textContent === 'Stopped.');
      const delay = await page.evaluate(() => window.ozaClickDelay);
      assert.ok(delay <= 200, `the click waited ${delay} ms`);
    });
  });
}
