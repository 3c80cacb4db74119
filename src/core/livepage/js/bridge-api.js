// The page's view of the application: window.kivel.kv, .ai, .fetch and .livepage.
// Every function sends one call to a named host handler through window.__kivelTransport
// (installed by the host before any script of the page runs) and resolves with the handler's
// result; a failure comes back as a result, never as a rejected promise.
(function () {
  'use strict';
  var root = (window.kivel = window.kivel || {});

  // The handler's result; a transport that fails rejects.
  function rawCall(name, args) {
    var transport = window.__kivelTransport;
    if (!transport || typeof transport.callHandler !== 'function') return Promise.resolve(null);
    try {
      return Promise.resolve(transport.callHandler.apply(transport, [name].concat(args)));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // The handler's result, or null when the transport fails.
  function call(name, args) {
    return rawCall(name, args).catch(function () {
      return null;
    });
  }

  function orDefault(value, fallback) {
    return value === undefined || value === null || value === '' ? fallback : value;
  }

  root.kv = {
    get: function (key, category) {
      return call('kvdata_get', [key, orDefault(category, 'livepage')]);
    },
    set: function (key, value, category) {
      return call('kvdata_set', [key, value, orDefault(category, 'livepage')]);
    },
    delete: function (key, category) {
      return call('kvdata_delete', [key, orDefault(category, 'livepage')]);
    },
    list: function (category) {
      return call('kvdata_list', [orDefault(category, 'livepage')]);
    }
  };

  function asText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  root.ai = {
    chat: function (messages, modelType) {
      // Pages written as chat(messages, { type: 'summary' }) mean the same as the plain type.
      if (modelType && typeof modelType === 'object') modelType = modelType.type;
      return call('aichat', [messages, orDefault(modelType, 'chat')]);
    },
    image: function (prompt, options) {
      return call('aiimage', [{ prompt: asText(prompt), options: options || {} }]);
    },
    audio: function (text, options) {
      var opts = options || {};
      var role = null;
      if (opts.roleConfig !== undefined && opts.roleConfig !== null) role = opts.roleConfig;
      else if (root.env && root.env.role) role = root.env.role;
      return call('aiaudio', [{ text: asText(text), options: opts, roleConfig: role }]);
    }
  };

  // Header lists of the Headers class (or anything with forEach) become a plain object.
  function plainHeaders(headers) {
    if (!headers) return {};
    if (typeof headers.forEach === 'function' && Object.getPrototypeOf(headers) !== Object.prototype) {
      var out = {};
      headers.forEach(function (value, name) {
        out[name] = value;
      });
      return out;
    }
    return headers;
  }

  function base64ToBytes(text) {
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  root.fetch = async function (input, init) {
    var url = typeof input === 'string' ? input : input && input.url ? String(input.url) : '';
    var options = init || {};
    var request = {
      url: url,
      method: options.method || 'GET',
      headers: plainHeaders(options.headers),
      body: options.body !== undefined ? options.body : null,
      timeout: options.timeout || 30
    };
    var result = await call('kivel_fetch', [request]);
    if (result === null || result === undefined) throw new Error('kivelFetch failed');

    var rawHeaders = result.headers && typeof result.headers === 'object' ? result.headers : {};
    var body = typeof result.body === 'string' ? result.body : '';
    // Binary bodies travel as base64 so that their bytes arrive unchanged.
    var isBase64 = result.bodyEncoding === 'base64';
    function bytes() {
      return isBase64 ? base64ToBytes(body) : new TextEncoder().encode(body);
    }
    var headers = {};
    Object.keys(rawHeaders).forEach(function (name) {
      headers[name] = rawHeaders[name];
    });
    headers.get = function (name) {
      var key = String(name);
      if (Object.prototype.hasOwnProperty.call(rawHeaders, key)) return rawHeaders[key];
      var lower = key.toLowerCase();
      if (Object.prototype.hasOwnProperty.call(rawHeaders, lower)) return rawHeaders[lower];
      return null;
    };
    function text() {
      if (!isBase64) return body;
      try {
        return new TextDecoder().decode(bytes());
      } catch (e) {
        return '';
      }
    }
    var response = {
      ok: result.ok === true,
      status: result.status || 0,
      url: result.url || url,
      headers: headers,
      text: async function () {
        return text();
      },
      json: async function () {
        try {
          return JSON.parse(text());
        } catch (e) {
          return null;
        }
      },
      arrayBuffer: async function () {
        try {
          return bytes().buffer;
        } catch (e) {
          return new ArrayBuffer(0);
        }
      },
      blob: async function () {
        try {
          return new Blob([bytes()], { type: headers.get('content-type') || 'application/octet-stream' });
        } catch (e) {
          return new Blob([]);
        }
      }
    };
    if (result.error) response.error = String(result.error);
    return response;
  };

  root.livepage = {
    go: async function (slug, data) {
      try {
        if (slug && typeof slug === 'object') {
          data = slug.data !== undefined ? slug.data : data;
          slug = slug.slug !== undefined ? slug.slug : '';
        }
        slug = slug === undefined || slug === null ? '' : String(slug);
        if (!slug) return { ok: false, error: 'slug required' };
        return await rawCall('livepage_go', [slug, data === undefined ? null : data]);
      } catch (e) {
        return { ok: false, error: String((e && e.message) || e) };
      }
    }
  };
})();
