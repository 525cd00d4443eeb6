// Captures each "URL FILE" line of a list with Chromium's full-page
// screenshot (puppeteer's fullPage: the page laid out in a 1280 x 720
// viewport, captured beyond it), one browser for the whole list, one new page
// for each line. Prints "URL SECONDS" or "URL failed: REASON" for each line.
// Usage: node chromium-full-page.js LIST   (NODE_PATH: where puppeteer-core is)
'use strict';
const fs = require('fs');
const puppeteer = require('puppeteer-core');

async function main() {
  const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim());
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--hide-scrollbars'],
  });
  for (const line of lines) {
    const [url, file] = line.split(' ');
    const start = process.hrtime.bigint();
    const page = await browser.newPage();
    try {
      await page.setViewport({ width: 1280, height: 720 });
      await page.goto(url, { waitUntil: 'load', timeout: 60000 });
      await page.screenshot({ path: file, fullPage: true });
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      console.log(`${url} ${seconds.toFixed(2)}`);
    } catch (error) {
      console.log(`${url} failed: ${String(error.message).split('\n')[0]}`);
    } finally {
      await page.close();
    }
  }
  await browser.close();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
