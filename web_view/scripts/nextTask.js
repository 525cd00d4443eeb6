// True once one task of the page's has run: what was queued before it (the
// work of the page's load handlers) has started by then.
async function nextTask() {
  await new Promise(resolve => setTimeout(resolve, 0));
  return true;
}
