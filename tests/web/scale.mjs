// The page on a folder of many files, measured as a user would feel it: the
// time from the folder chosen to "Done", the longest task on the page's
// thread and the longest wait of a 100 ms timer in the page from then on
// (but for Chromium's own making of the list of chosen files, which comes in
// the task that hands them to the page, and is given apart),
// and the peak memory of Chromium's renderer processes (resident, sampled
// every 50 ms), beside what they hold with the page loaded and idle and what
// they keep once the run is done and the page's garbage collected.
// The page's scale test and its benchmark share it.
import {copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {chromium} from 'playwright-core';

import {chromiumFlags} from './browser.mjs';

// The processes below `root` that Chromium starts as renderers.
function renderers(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}  // gone meanwhile
  }
  const below = (pid) => {
    for (let at = parents.get(pid); at; at = parents.get(at)) if (at === root) return true;
    return false;
  };
  return [...parents.keys()].filter((pid) => {
    try {
      return below(pid) && readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
    } catch {
      return false;
    }
  });
}

function residentBytes(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      total += Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
    } catch {}  // gone meanwhile
  }
  return total;
}

// Checks `count` copies of `sample` chosen as one folder in a fresh Chromium
// on the page at `pageUrl`; the figures, and the rows the page showed.
export async function measureFolder(pageUrl, sample, count) {
  const work = mkdtempSync(join(tmpdir(), 'oza-page-scale-'));
  const folder = join(work, 'gd_PC');
  mkdirSync(folder);
  for (let i = 0; i < count; ++i)
    copyFileSync(sample, join(folder, `Pelli${String(i).padStart(5, '0')}.sa2mdl`));
  const server = await chromium.launchServer({executablePath: '/usr/bin/chromium', args: chromiumFlags});
  try {
    const browser = await chromium.connect(server.wsEndpoint());
    const page = await browser.newPage();
    await page.addInitScript(() => {
      window.ozaTasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.ozaTasks.push([entry.startTime, entry.duration]);
      }).observe({type: 'longtask', buffered: true});
      // When the chosen files reach the page: Chromium makes their list in
      // the same task, before the page's own handler runs.
      window.addEventListener('change', () => { window.ozaChosenAt = performance.now(); }, true);
      // When the first row is shown: rows come as files are checked.
      new MutationObserver((changes, observer) => {
        if (!document.querySelector('#results > li')) return;
        window.ozaFirstRowAt = performance.now();
        observer.disconnect();
      }).observe(document, {subtree: true, childList: true});
      window.ozaLongestTick = 0;
      let last = performance.now();
      setInterval(() => {
        const now = performance.now();
        window.ozaLongestTick = Math.max(window.ozaLongestTick, now - last);
        last = now;
      }, 100);
    });
    await page.goto(pageUrl);
    // What the page holds before it is given files; what loading its scripts
    // took is no part of the run.
    const idleBytes = residentBytes(renderers(server.process().pid));
    await page.evaluate(() => {
      window.ozaTasks = [];
      window.ozaLongestTick = 0;
    });
    let peak = 0;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, residentBytes(renderers(server.process().pid)));
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    })();
    const start = performance.now();
    await page.setInputFiles('#folder', folder);
    await page.waitForFunction(() => /^Done/.test(document.getElementById('status').textContent),
        null, {timeout: 300000, polling: 50});
    const ms = performance.now() - start;
    await page.waitForFunction(() => !document.querySelector('#results .drawing'));
    sampling = false;
    await sampler;
    const figures = await page.evaluate(() => {
      // The task that brought the files in, split at the page's handler.
      let chromiumFileListMs = 0;
      const tasks = window.ozaTasks.map(([start, duration]) => {
        if (start > window.ozaChosenAt || start + duration < window.ozaChosenAt) return duration;
        chromiumFileListMs = window.ozaChosenAt - start;
        return start + duration - window.ozaChosenAt;
      });
      return {
      longestTaskMs: Math.max(0, ...tasks),
      chromiumFileListMs,
      longestTickMs: window.ozaLongestTick,
      firstRowMs: window.ozaFirstRowAt - window.ozaChosenAt,
      rows: document.querySelectorAll('#results > li').length,
      loading: document.querySelectorAll('#results > li.good').length,
      drawn: document.querySelectorAll('#results img').length,
      };
    });
    // What stays: the rows and what the run keeps, once its garbage is gone.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    await new Promise((resolve) => setTimeout(resolve, 500));
    const settledBytes = residentBytes(renderers(server.process().pid));
    await browser.close();
    return {ms, peakBytes: peak, idleBytes, settledBytes, ...figures};
  } finally {
    await server.close();
    rmSync(work, {recursive: true, force: true});
  }
}
