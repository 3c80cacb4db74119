// Reports the page's script errors to the host (handler js_error): uncaught errors, unhandled
// promise rejections and console.error calls. Never throws itself.
(function () {
  'use strict';
  function report(entry) {
    try {
      var transport = window.__kivelTransport;
      if (!transport || typeof transport.callHandler !== 'function') return;
      var pending = transport.callHandler('js_error', entry);
      if (pending && typeof pending.catch === 'function') pending.catch(function () {});
    } catch (e) {
      /* the report is lost, the page goes on */
    }
  }

  function jsonOr(value, fallback) {
    try {
      var text = JSON.stringify(value);
      return text === undefined ? fallback : text;
    } catch (e) {
      return fallback;
    }
  }

  function plain(value) {
    if (typeof value === 'string') return value;
    var text = jsonOr(value, undefined);
    if (text !== undefined) return text;
    try {
      return String(value);
    } catch (e) {
      return '';
    }
  }

  window.addEventListener('error', function (event) {
    var message = event.message || (event.error ? plain(String(event.error)) : '');
    report({
      type: 'error',
      message: message,
      source: event.filename || '',
      line: event.lineno || 0,
      column: event.colno || 0
    });
  });

  window.addEventListener('unhandledrejection', function (event) {
    var reason = event.reason;
    var message = reason && reason.message ? String(reason.message) : jsonOr(reason, '');
    report({ type: 'promise', message: message || '' });
  });

  var original = console.error;
  console.error = function () {
    var args = Array.prototype.slice.call(arguments);
    try {
      report({ type: 'console', message: args.map(plain).join(' ') });
    } catch (e) {
      /* ignored */
    }
    if (typeof original === 'function') return original.apply(console, args);
  };
})();
