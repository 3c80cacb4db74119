// Puts an image-to-role button on every picture of at least 600 by 600 pixels.
(function (label) {
  'use strict';
  var BUTTON = 'pixvane-convert-btn';
  var MARK = 'data-pixvane-processed';
  document.querySelectorAll('.' + BUTTON).forEach(function (b) { b.remove(); });

  function addButton(img) {
    if (img.naturalWidth < 600 || img.naturalHeight < 600) return;
    var parent = img.parentElement;
    if (parent && parent.querySelector('.' + BUTTON)) return;
    var btn = document.createElement('div');
    btn.className = BUTTON;
    btn.textContent = label;
    btn.style.cssText = 'position: absolute; top: 10px; right: 10px; background: rgba(0, 123, 255, 0.9); color: white; ' +
      'padding: 8px 12px; border-radius: 6px; font-size: 12px; cursor: pointer; z-index: 9999; ' +
      'box-shadow: 0 2px 8px rgba(0,0,0,0.3); transition: all 0.2s ease; user-select: none; ' +
      "font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif;";
    btn.addEventListener('mouseenter', function () {
      btn.style.background = 'rgba(0, 123, 255, 1)';
      btn.style.transform = 'scale(1.05)';
    });
    btn.addEventListener('mouseleave', function () {
      btn.style.background = 'rgba(0, 123, 255, 0.9)';
      btn.style.transform = 'scale(1)';
    });
    btn.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      window.__kivelBrowser.call('imageToCard', img.src);
    });
    if (parent && getComputedStyle(parent).position === 'static') parent.style.position = 'relative';
    if (!parent || getComputedStyle(parent).position === 'static') {
      var wrap = document.createElement('div');
      wrap.style.cssText = 'position: relative; display: inline-block;';
      if (img.parentNode) img.parentNode.insertBefore(wrap, img);
      wrap.appendChild(img);
      wrap.appendChild(btn);
    } else {
      parent.appendChild(btn);
    }
  }

  function processImages() {
    document.querySelectorAll('img:not([' + MARK + '])').forEach(function (img) {
      img.setAttribute(MARK, 'true');
      if (img.complete && img.naturalWidth > 0) addButton(img);
      else img.addEventListener('load', function () { addButton(img); });
    });
  }

  processImages();
  if (document.body) {
    new MutationObserver(function (records) {
      var added = records.some(function (r) {
        return Array.prototype.some.call(r.addedNodes, function (n) {
          return n.nodeType === 1 && (n.tagName === 'IMG' || (n.querySelector && n.querySelector('img')));
        });
      });
      if (added) setTimeout(processImages, 100);
    }).observe(document.body, { childList: true, subtree: true });
  }
  // The page's own requests (watched in its world by request-watch.js) often bring pictures.
  document.addEventListener('kivel-page-request-done', function () { setTimeout(processImages, 500); });
  setInterval(processImages, 2000);
})
