// What the page's tests and its benchmark share: how Chromium is started
// here, and the site served as any static host serves it.
import {readFileSync} from 'node:fs';
import {createServer} from 'node:http';
import {extname, join} from 'node:path';

// The flags that keep Chromium from reaching for hosts this machine cannot
// reach; a fresh profile each run.
export const chromiumFlags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The page's files on 127.0.0.1, as any static host serves them.
export function serve(root) {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
    '.txt': 'text/plain'};
  const server = createServer((request, response) => {
    const name = new URL(request.url, 'http://x').pathname.replace(/^\/$/, '/index.html');
    try {
      const body = readFileSync(join(root, name.replace(/\.\.+/g, '')));
      response.writeHead(200, {'content-type': types[extname(name)] || 'application/octet-stream'});
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

