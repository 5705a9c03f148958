// The content of an element with each element's attributes in name order: the
// same for equal trees. The runs that group an answer's blocks (.md-run) are
// read as their content. Self-contained, so that its source can be sent to a page.

/** @param {Element} el */
export function canonical(el) {
  let out = '';
  let text = '';
  const walk = (parent) =>
    parent.childNodes.forEach((node) => {
      if (node.nodeType === Node.TEXT_NODE) text += node.textContent;
      else if (node instanceof Element && node.classList.contains('md-run')) walk(node);
      else if (node instanceof Element) {
        if (text) out += JSON.stringify(text);
        text = '';
        const attrs = Array.from(node.attributes, (a) => `${a.name}=${JSON.stringify(a.value)}`).sort();
        out += `<${node.tagName.toLowerCase()} ${attrs.join(' ')}>${canonical(node)}</>`;
      }
    });
  walk(el);
  return text ? out + JSON.stringify(text) : out;
}
