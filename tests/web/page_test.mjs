// The browser page in Debian's Chromium, opened from disk and served on
// 127.0.0.1: what it shows for each kind of file, against the host build's
// mdltool on the same files; that nothing from a file runs as script or
// markup, that no request leaves the page's origin, and that the page stays
// responsive while its worker works. Paths come from the environment that
// tests/web/CMakeLists.txt sets.
import {execFileSync, spawnSync} from 'node:child_process';
import {appendFileSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
  truncateSync, writeFileSync} from 'node:fs';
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
const licence = process.env.OZA_LICENSE;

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
  writeFileSync(join(work, markupName), broken);
  execFileSync(writePageFiles, [work, '--large']);
  // Names whose byte order is not the order of a locale, a file beside them
  // that is no model file, and one in a subfolder: mdltool takes the first
  // kind only, in that order.
  mkdirSync(join(work, 'order', 'sub'), {recursive: true});
  for (const name of ['b.sa2mdl', 'B.sa2mdl', 'a.SA2MDL', '_.sa2mdl', 'Z.Sa2mdl', '\u00e9.sa2mdl',
    '10.sa2mdl', '9.sa2mdl', '\u{1F600}.sa2mdl', '\u{E000}.sa2mdl', '\u{FFFF}1.sa2mdl',
    '\u{FFFF}2.sa2mdl', 'a.SA2MDL.sa2mdl', 'sub/c.sa2mdl'])
    writeFileSync(join(work, 'order', name), broken);
  writeFileSync(join(work, 'order', 'notes.sa2mdl.txt'), broken);
  mkdirSync(join(work, 'no-model'));
  writeFileSync(join(work, 'no-model', 'notes.txt'), 'no model here\n');
  mkdirSync(join(work, 'one'));
  writeFileSync(join(work, 'one', 'broken.sa2mdl'), broken);
}
// A name that would put an element into the page if it were set as markup.
const markupName = '<img src=x onerror=ozaScriptRan()>.sa2mdl';

// What mdltool says, run in `work` on the same relative path.
function mdl(...args) {
  const run = spawnSync(mdltool, args, {cwd: work, maxBuffer: 1 << 28});
  return run.stdout.toString();
}

function rows(page) {
  return page.$$eval('#results > li', (items) => items.map((item) => ({
    path: item.querySelector('h2').textContent,
    line: item.querySelector('.line').textContent,
    classes: [...item.classList].sort().join(' '),
    stopped: item.querySelector('.stopped')?.textContent ?? null,
    downloads: [...item.querySelectorAll('a.download')].map((link) => [link.download, link.textContent]),
    jsonNote: item.querySelector('.json p')?.textContent ?? null,
    images: [...item.querySelectorAll('img')].map((image) => ({
      alt: image.alt, src: image.src, width: image.naturalWidth})),
    refused: item.querySelector('.tree-refused')?.textContent ?? null,
    problem: [...item.querySelectorAll('.problem dd')].map((dd) => dd.textContent),
    json: item.querySelector('.json pre')?.textContent ?? null,
  })));
}

// Every file checked, and every row that is open drawn.
async function finished(page) {
  await page.waitForFunction(() => /^Done/.test(document.getElementById('status').textContent),
      null, {timeout: 30000});
  await page.waitForFunction(() => !document.querySelector('#results .drawing') &&
      [...document.images].every((image) => image.complete));
}

// What the progress section shows.
function progress(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {status: $('status').textContent, bar: [$('bar').value, $('bar').max],
            stop: !$('stop').hidden, notice: $('notice').hidden ? null : $('notice').textContent};
  });
}

// Whether an image still loads from `url`: a revoked blob: URL no longer does.
function loads(page, url) {
  return page.evaluate((src) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(true);
    image.onerror = () => resolve(false);
    image.src = src;
  }), url);
}

// The file behind the row's download link whose file name ends in `suffix`.
async function download(page, row, suffix) {
  const [file] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('#results > li').nth(row).locator(`a[download$="${suffix}"]`).click(),
  ]);
  return readFileSync(await file.path(), 'utf8');
}

// The rows share one page: past a failure its state is unknown, so the rows
// after it are skipped rather than left to wait for what will not come.
let failed = false;
function pageTest(name, body) {
  test(name, async (t) => {
    if (failed) return t.skip('a row before failed');
    try {
      await body();
    } catch (error) {
      failed = true;
      throw error;
    }
  });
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
      context.setDefaultTimeout(10000);
      page = await context.newPage();
      page.on('dialog', (dialog) => { ran.push(`dialog ${dialog.message()}`); dialog.dismiss(); });
      await page.goto(pageUrl());
    });
    after(async () => context.close());

    // It only reads the page, so a failure leaves the rows' page as it was.
    test('the footer: the page\'s MIT licence and the third-party notices, files of the site', async () => {
      const footer = await page.$$eval('footer p', (paragraphs) => paragraphs.map((paragraph) => ({
        text: paragraph.textContent.replace(/\s+/g, ' '),
        links: [...paragraph.querySelectorAll('a')].map((link) => link.href)})));
      assert.deepEqual(footer.map((paragraph) => paragraph.text), [
        'It cannot run the DLL itself: modhost does that on Linux. The tree is laid out by ' +
            'Graphviz compiled to WebAssembly (licences).',
        'This page is under the MIT licence (LICENSE).']);
      const linked = footer.flatMap((paragraph) => paragraph.links).map((href) => {
        assert.ok(href.startsWith(ownOrigin()), `${href} is one of the site's files`);
        return href.slice(ownOrigin().length);
      });
      assert.deepEqual(linked, ['graphviz-notice.txt', 'LICENSE']);
      assert.deepEqual(readFileSync(join(site, 'LICENSE')), readFileSync(licence));
      assert.match(readFileSync(join(site, 'graphviz-notice.txt'), 'utf8'), /^Third-party software/);
    });

    pageTest('the four sample files chosen as a gd_PC folder: each loads, its map and tree shown', async () => {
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
      assert.deepEqual(shown[0].images.map((image) => image.alt),
                       ['byte map of gd_PC/OzaPelliChao.sa2mdl', 'node tree of gd_PC/OzaPelliChao.sa2mdl']);
      const jsonSize = Buffer.byteLength(mdl('inspect', '--json', 'gd_PC/OzaPelliChao.sa2mdl')) - 1;
      assert.deepEqual(shown[0].downloads, [['OzaPelliChao.sa2mdl.map.svg', '(SVG)'],
        ['OzaPelliChao.sa2mdl.tree.svg', '(SVG)'],
        ['OzaPelliChao.sa2mdl.json', `Download the JSON report (${jsonSize} bytes)`]]);
      assert.deepEqual(shown.map((row) => row.classes), Array(4).fill('checked file good'));
      assert.deepEqual(await progress(page),
                       {status: 'Done: 4 files.', bar: [4, 4], stop: false, notice: null});
    });

    pageTest('a file refused in the walk: mdltool check\'s line, its byte map, the red edge', async () => {
      await page.setInputFiles('#files', join(work, 'broken.sa2mdl'));
      await finished(page);
      const [row] = await rows(page);
      assert.equal(row.line + '\n', mdl('check', 'broken.sa2mdl'));
      assert.deepEqual(row.problem, ['node-cycle', '0x128', row.line.replace(/^.*?0x128: /, '')]);
      assert.equal(await download(page, 0, '.map.svg'), mdl('map', '--svg', 'broken.sa2mdl'));
      assert.match(await download(page, 0, '.tree.svg'), /stroke="#d00000"/);
      assert.equal(row.classes, 'bad checked file');
    });

    pageTest('a file dropped on the page is checked as one chosen', async () => {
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

    pageTest('a file cut short, no model file, an empty file, one at and one over the tree cap', async () => {
      const before = await page.$$eval('#results img, #results a.download',
                                       (links) => links.map((link) => link.src || link.href));
      assert.ok(before.length > 0 && (await loads(page, before[0])), 'the last answers\' pictures');
      const names = ['cut.sa2mdl', 'not-a-model.sa2mdl', 'empty.sa2mdl', 'at-cap.sa2mdl',
        'over-cap.sa2mdl'];
      await page.setInputFiles('#files', names.map((name) => join(work, name)));
      await finished(page);
      const shown = await rows(page);
      assert.equal(shown.map((row) => (row.line === 'loads' ? '' : row.line + '\n')).join(''),
                   mdl('check', ...names));
      for (const row of shown.slice(0, 3)) assert.notEqual(row.line, 'loads');
      assert.deepEqual(shown[0].problem.slice(0, 2), ['bad-chunk-list-offset', '0xC']);
      assert.deepEqual(shown[2].problem.slice(0, 2), ['short-header', 'none']);
      for (const [i, row] of shown.slice(0, 3).entries()) {
        const {problem} = JSON.parse(mdl('inspect', '--json', names[i]));
        assert.equal(row.problem[2], problem.message);
      }
      for (const url of before) assert.equal(await loads(page, url), false, `${url} is revoked`);
      assert.deepEqual(await progress(page),
                       {status: 'Done: 5 files.', bar: [5, 5], stop: false, notice: null});
      const atCap = shown[3];
      assert.equal(atCap.line, 'loads');
      assert.equal(atCap.refused, null);
      assert.deepEqual(atCap.images.map((image) => image.alt),
                       ['byte map of at-cap.sa2mdl', 'node tree of at-cap.sa2mdl']);
      for (const image of atCap.images) assert.ok(image.width > 0, `${image.alt} is drawn`);
      const tree = await download(page, 3, '.tree.svg');
      assert.equal(tree.match(/<g id="node\d+" class="node">/g).length, 1000, 'its own tree');
      const overCap = shown[4];
      assert.equal(overCap.line, 'loads');
      assert.equal(overCap.images.length, 1, 'the byte map alone');
      assert.equal(overCap.refused, '1001 nodes are more than a tree picture lays out (1000); ' +
                   'the byte map beside draws the file at any size.');
    });

    pageTest('texts from a file are shown as stored, and nothing in them runs', async () => {
      await page.setInputFiles('#files', [join(work, 'labels.sa2mdl'), join(work, markupName)]);
      await finished(page);
      const shown = await rows(page);
      assert.equal(shown[1].path, markupName);
      assert.equal(shown[1].line + '\n', mdl('check', markupName));
      assert.ok(shown[1].line.startsWith(markupName));
      assert.deepEqual(shown[1].images.map((image) => image.alt),
                       [`byte map of ${markupName}`, `node tree of ${markupName}`]);
      assert.deepEqual(shown[1].downloads.map(([name]) => name), [`${markupName}.map.svg`,
        `${markupName}.tree.svg`, `${markupName}.json`]);
      assert.equal(await page.locator('#results img').count(), 4, 'the two rows\' pictures alone');
      assert.equal(await page.locator('#results :is(h2, pre, dt, dd, summary, button) *').count(), 0,
                   'no element inside a text');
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

    pageTest('the JSON report is mdltool inspect --json\'s', async () => {
      await page.setInputFiles('#files', join(work, 'broken.sa2mdl'));
      await finished(page);
      const [row] = await rows(page);
      const fromPage = JSON.parse(await download(page, 0, '.json'));
      assert.deepEqual(JSON.parse(row.json), fromPage);
      const fromTool = JSON.parse(mdl('inspect', '--json', 'broken.sa2mdl'));
      assert.equal(fromPage.file, 'broken.sa2mdl');
      assert.deepEqual(fromPage, fromTool);
    });

    pageTest('a folder\'s model files, in any case, in mdltool\'s order; not its other files', async () => {
      await page.setInputFiles('#folder', join(work, 'order'));
      await finished(page);
      const shown = await rows(page);
      assert.deepEqual(shown.map((row) => row.path.replace('order/', '')), ['10.sa2mdl', '9.sa2mdl',
        'B.sa2mdl', 'Z.Sa2mdl', '_.sa2mdl', 'a.SA2MDL', 'a.SA2MDL.sa2mdl', 'b.sa2mdl',
        '\u00e9.sa2mdl', '\u{E000}.sa2mdl', '\u{FFFF}1.sa2mdl', '\u{FFFF}2.sa2mdl',
        '\u{1F600}.sa2mdl']);
      assert.equal(shown.map((row) => row.line + '\n').join(''), mdl('check', 'order'));
    });

    pageTest('a folder with no model file: a notice, the last answers kept; the next choice clears it', async () => {
      for (const input of ['#files', '#folder']) {
        const last = await rows(page);
        await page.setInputFiles('#folder', join(work, 'no-model'));
        await page.waitForFunction(() => !document.getElementById('notice').hidden);
        assert.equal((await progress(page)).notice, 'no-model: no .sa2mdl file in this folder');
        assert.deepEqual(await rows(page), last);
        await page.evaluate(() => { document.getElementById('status').textContent = ''; });
        await page.setInputFiles(input, join(work, input === '#files' ? 'broken.sa2mdl' : 'one'));
        await finished(page);
        assert.deepEqual((await rows(page)).map((row) => row.path),
                         [input === '#files' ? 'broken.sa2mdl' : 'one/broken.sa2mdl']);
        assert.deepEqual(await progress(page),
                         {status: 'Done: 1 file.', bar: [1, 1], stop: false, notice: null});
      }
    });

    pageTest('the JSON report\'s size in bytes, KiB, MiB; shown in the page up to 256 KiB', async () => {
      const sizes = [[1023, '1023 bytes'], [1024, '1.0 KiB'], [262144, '256.0 KiB'],
        [262145, '256.0 KiB'], [1048575, '1024.0 KiB'], [1048576, '1.0 MiB']];
      await page.setInputFiles('#files', sizes.map(([size]) => join(work, `json-${size}.sa2mdl`)));
      await finished(page);
      const shown = await rows(page);
      for (const [i, [size, text]] of sizes.entries()) {
        assert.deepEqual(shown[i].downloads.at(-1), [`json-${size}.sa2mdl.json`,
          `Download the JSON report (${text})`]);
        const inline = size <= 262144;
        assert.equal(shown[i].json?.length ?? null, inline ? size : null, `json-${size}`);
        assert.equal(shown[i].jsonNote, inline ? null
            : 'The JSON report is too large to show here (over 256.0 KiB).', `json-${size}`);
      }
    });

    pageTest('files given while others are checked: Stop says how many were checked', async () => {
      const names = ['labels.sa2mdl', 'large.sa2mdl', 'broken.sa2mdl'];
      await page.setInputFiles('#files', names.map((name) => join(work, name)));
      await page.waitForFunction(() => document.getElementById('status').textContent ===
          'File 2 of 3: checking\u2026', null, {timeout: 30000});
      assert.deepEqual(await progress(page),
                       {status: 'File 2 of 3: checking\u2026', bar: [1, 3], stop: true, notice: null});
      await page.click('#stop');
      // The first row was open, and drawn or being drawn.
      const [first, ...others] = await rows(page);
      assert.equal(first.line, 'loads');
      assert.ok(first.images.length === 2 || first.stopped === 'Stopped before this file was drawn.');
      assert.deepEqual(others, []);
      assert.deepEqual(await progress(page), {status: 'Stopped. 1 of 3 files checked.', bar: [1, 3],
        stop: false, notice: null});
    });

    pageTest('dragging over the drop zone marks it; a drop takes files and folders, not texts', async () => {
      const marked = () => page.$eval('#drop', (drop) => drop.classList.contains('over'));
      for (const [type, over] of [['dragover', true], ['dragleave', false], ['dragover', true]]) {
        await page.dispatchEvent('#drop', type);
        assert.equal(await marked(), over, type);
      }
      await page.evaluate(() => { document.getElementById('notice').hidden = false; });
      const bytes = [...readFileSync(join(work, 'broken.sa2mdl'))];
      await page.evaluate((content) => {
        const dropped = new DataTransfer();
        dropped.items.add('broken.sa2mdl', 'text/plain');
        // A name the worker cannot give a file: the one row that fails, and
        // where the bar stands once it has.
        dropped.items.add(new File([new Uint8Array(content)], '..'));
        dropped.items.add(new File([new Uint8Array(content)], 'dropped.sa2mdl'));
        new MutationObserver((changes, observer) => {
          if (!document.querySelector('#results .line')?.textContent.startsWith('not checked')) return;
          window.ozaBarAtFailure = [document.getElementById('bar').value,
            document.querySelectorAll('#results > li').length];
          observer.disconnect();
        }).observe(document.getElementById('results'), {subtree: true, childList: true, characterData: true});
        document.getElementById('status').textContent = '';
        document.getElementById('drop').dispatchEvent(
            new DragEvent('drop', {dataTransfer: dropped, bubbles: true, cancelable: true}));
      }, bytes);
      await finished(page);
      assert.equal(await marked(), false, 'a drop unmarks the zone');
      assert.deepEqual((await rows(page)).map(({path, line, classes}) => [path, line, classes]),
                       [['..', 'not checked: FS error', 'bad file'], ['dropped.sa2mdl',
                         mdl('check', 'broken.sa2mdl').trim().replace('broken', 'dropped'), 'bad checked file']]);
      const [bar, shownRows] = await page.evaluate(() => window.ozaBarAtFailure);
      assert.equal(bar, shownRows, 'the bar at the rows shown, the failed file\'s too');
      assert.deepEqual(await progress(page),
                       {status: 'Done: 2 files.', bar: [2, 2], stop: false, notice: null});

      // What Chromium itself drops: entries of the file system. One beside the
      // zone does nothing, not even replace the page.
      const cdp = await context.newCDPSession(page);
      const dropAt = async (selector, files) => {
        const box = await page.locator(selector).boundingBox();
        const at = {x: box.x + 5, y: box.y + 5, data: {items: [], files, dragOperationsMask: 1}};
        for (const type of ['dragEnter', 'dragOver', 'drop'])
          await cdp.send('Input.dispatchDragEvent', {type, ...at});
      };
      // A page opened from disk cannot read a dropped folder's entries, and
      // says so, keeping the last answers.
      if (origin === 'file') {
        const last = await rows(page);
        await dropAt('#drop', [join(work, 'order')]);
        await page.waitForFunction(() => !document.getElementById('notice').hidden);
        assert.match((await progress(page)).notice, /^The dropped files cannot be read: ./);
        assert.deepEqual(await rows(page), last);
      }
      const dropped = origin === 'file' ? ['broken.sa2mdl'] : ['order', 'broken.sa2mdl'];
      await page.evaluate(() => { document.getElementById('status').textContent = ''; });
      await dropAt('header h1', [join(work, 'labels.sa2mdl')]);
      await dropAt('#drop', dropped.map((name) => join(work, name)));
      await finished(page);
      assert.equal(page.url(), pageUrl());
      const shown = await rows(page);
      assert.equal(shown.map((row) => row.line + '\n').join(''), mdl('check', ...dropped));
      assert.equal(shown.length, origin === 'file' ? 1 : 14);
      assert.equal((await progress(page)).notice, null);
      await cdp.detach();
    });

    pageTest('a checker that cannot start: the notice says why, the files are not finished', async () => {
      const other = await context.newPage();
      await other.goto(pageUrl());
      await other.evaluate(() => {
        self.ozaWorkerSources.checker = function () { throw new Error('no checker here'); };
      });
      await other.setInputFiles('#files', join(work, 'broken.sa2mdl'));
      await other.waitForFunction(() => !document.getElementById('notice').hidden);
      assert.deepEqual(await progress(other), {status: 'Stopped. 0 of 1 files checked.', bar: [0, 1],
        stop: false, notice: 'the checker stopped: Uncaught Error: no checker here'});
      assert.deepEqual(await rows(other), []);
      await other.close();
    });

    pageTest('every file of the costly and hostile tables: mdltool check\'s line', async () => {
      await page.evaluate(() => {
        window.ozaStatuses = [];
        new MutationObserver(() => window.ozaStatuses.push(document.getElementById('status').textContent))
            .observe(document.getElementById('status'), {childList: true, characterData: true, subtree: true});
      });
      await page.setInputFiles('#folder', join(work, 'tables'));
      await finished(page);
      // The status names only files there are.
      for (const status of await page.evaluate(() => window.ozaStatuses)) {
        const [, file, count] = /^File (\d+) of (\d+)/.exec(status) ?? [, 0, 0];
        assert.ok(Number(file) <= Number(count), status);
      }
      const shown = await rows(page);
      assert.equal(shown.length, readdirSync(join(work, 'tables')).length);
      assert.equal(shown.map((row) => (row.line === 'loads' ? '' : row.line + '\n')).join(''),
                   mdl('check', 'tables'));
    });

    // Files taken by the page and then changed or removed before it reads
    // them: a hidden input of the test's own takes them, a drop hands them on.
    pageTest('a file too large for the page, one gone, one changed: the page\'s own lines', async () => {
      const names = ['huge.sa2mdl', 'gone.sa2mdl', 'changed.sa2mdl', 'broken.sa2mdl'];
      writeFileSync(join(work, 'huge.sa2mdl'), '');
      truncateSync(join(work, 'huge.sa2mdl'), 256 * 1024 * 1024 + 1);  // a sparse file
      copyFileSync(join(work, 'broken.sa2mdl'), join(work, 'gone.sa2mdl'));
      copyFileSync(join(work, 'broken.sa2mdl'), join(work, 'changed.sa2mdl'));
      await page.evaluate(() => {
        const input = Object.assign(document.createElement('input'),
                                    {type: 'file', id: 'taken', multiple: true, hidden: true});
        document.body.append(input);
      });
      await page.setInputFiles('#taken', names.map((name) => join(work, name)));
      rmSync(join(work, 'gone.sa2mdl'));
      appendFileSync(join(work, 'changed.sa2mdl'), 'more');
      await page.evaluate(() => {
        const dropped = new DataTransfer();
        for (const file of document.getElementById('taken').files) dropped.items.add(file);
        document.getElementById('taken').remove();
        document.getElementById('status').textContent = '';
        document.getElementById('drop').dispatchEvent(
            new DragEvent('drop', {dataTransfer: dropped, bubbles: true, cancelable: true}));
      });
      await finished(page);
      const shown = await rows(page);
      assert.deepEqual(shown.map(({path, line, classes, images}) => [path, line, classes, images.length]), [
        ['huge.sa2mdl', 'not checked: its 268435457 bytes are more than the page reads ' +
            '(268435456, 256 MiB); mdltool check checks it', 'bad file', 0],
        ['gone.sa2mdl', 'not checked: the file is no longer where it was chosen (moved, renamed ' +
            'or deleted); choose it again', 'bad file', 0],
        ['changed.sa2mdl', 'not checked: the file changed after it was chosen or while it was ' +
            'read, or can no longer be read; choose it again', 'bad file', 0],
        ['broken.sa2mdl', mdl('check', 'broken.sa2mdl').trim(), 'bad checked file', 2]]);
      rmSync(join(work, 'huge.sa2mdl'));
    });

    pageTest('a row closed lets its pictures go; opened again, it is drawn again', async () => {
      await page.setInputFiles('#files', join(work, 'broken.sa2mdl'));
      await finished(page);
      const urls = await page.$$eval('#results img', (images) => images.map((image) => image.src));
      assert.equal(urls.length, 2);
      await page.click('#results button.toggle');
      await page.waitForFunction(() => !document.querySelector('#results img'));
      for (const url of urls) assert.equal(await loads(page, url), false, `${url} is revoked`);
      await page.click('#results button.toggle');
      await page.waitForFunction(() => document.querySelectorAll('#results img').length === 2);
      await finished(page);
      const [row] = await rows(page);
      assert.equal(row.images.length, 2);
      assert.ok(row.images.every((image) => image.width > 0 && !urls.includes(image.src)));
    });

    pageTest('the 64 MiB file: a click is handled within 200 ms while the worker works', async () => {
      await page.setInputFiles('#files', join(work, 'large.sa2mdl'));
      await page.waitForFunction(() => /checking|drawing/.test(
          document.getElementById('status').textContent));
      await page.click('#stop');
      await page.waitForFunction(() => document.getElementById('status').textContent ===
          'Stopped. 0 of 1 files checked.');
      const delay = await page.evaluate(() => window.ozaClickDelay);
      assert.ok(delay <= 200, `the click waited ${delay} ms`);
    });
  });
}
