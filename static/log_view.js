// The run log's lines as the Run screen shows them: PASS/ERROR/FATAL tags as
// labels, schema headers and error lines marked, and long detail (a JSON
// dump, or any line that runs over several lines) folded to one line that
// expands on click. One .log-line element per line of the run's log.
// ES module, no build step.

const qv = window.qvConsole;
const { el, renderLogLine, plainLine, lineKind } = qv;

// Single-line JSON shorter than this stays as it is.
const FOLD_MIN_CHARS = 160;

const plural = (n, one, many) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

// {head, detail, label} when `plain` carries detail to fold, else null.
export function foldableDetail(plain) {
  // Line breaks that only lead or end the line fold nothing.
  const first = plain.length - plain.trimStart().length;
  const last = plain.trimEnd().length;
  let lineBreak = plain.indexOf('\n', first);
  if (lineBreak >= last) lineBreak = -1;
  const start = plain.search(/[{[]/);
  if (start >= 0 && (lineBreak >= 0 || plain.length - start > FOLD_MIN_CHARS)) {
    const body = plain.slice(start).trim();
    try {
      const value = JSON.parse(body);
      if (value && typeof value === 'object') {
        const size = Array.isArray(value) ? plural(value.length, 'item', 'items')
          : plural(Object.keys(value).length, 'key', 'keys');
        return {
          head: plain.slice(0, start),
          body: plain.slice(start),
          detail: JSON.stringify(value, null, 2),
          label: `${Array.isArray(value) ? '[…]' : '{…}'} ${size}`,
        };
      }
    } catch { /* not JSON: folded by lines below */ }
  }
  if (lineBreak >= 0) {
    const rest = plain.slice(lineBreak + 1);
    const more = rest.split('\n').length;
    return { head: plain.slice(0, lineBreak), body: plain.slice(lineBreak), detail: rest, label: `… ${plural(more, 'more line', 'more lines')}` };
  }
  return null;
}

function toggle(button, line, detail) {
  let pre = line.querySelector(':scope > .log-detail');
  if (!pre) {
    pre = el('pre', { class: 'log-detail' }, detail);
    line.append(pre);
    pre.hidden = true;
  }
  pre.hidden = !pre.hidden;
  button.setAttribute('aria-expanded', String(!pre.hidden));
}

// One line of the log as an element; `kind` is "schema", "error" or null.
export function logLineElement(raw) {
  const text = String(raw);
  const plain = plainLine(text);
  const kind = lineKind(plain);
  const fold = foldableDetail(plain);
  let node;
  if (!fold) {
    node = renderLogLine(text);
  } else {
    // The head keeps its tags: the raw text ends with the same detail.
    const rawHead = text.endsWith(fold.body) ? text.slice(0, text.length - fold.body.length) : fold.head;
    const head = el('span', { class: 'log-head' }, Array.from(renderLogLine(rawHead).childNodes));
    node = el('div', { class: 'log-line folded' }, head);
    const button = el('button', { type: 'button', class: 'log-fold', 'aria-expanded': 'false', title: 'Show the detail' }, fold.label);
    button.addEventListener('click', () => toggle(button, node, fold.detail));
    head.append(button);
  }
  if (kind) node.classList.add(`line-${kind}`);
  return { node, kind };
}
