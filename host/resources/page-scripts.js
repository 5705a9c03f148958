// Installed by the host into the main world of the application's page at
// document creation: the page's one web channel, drag regions, links that open
// in the browser, and the page's notification object.
(function () {
  'use strict';
  if (window.__corvaneBridge) return;

  // The engine may install its transport just after this script runs.
  var bridge = new Promise(function (resolve) {
    (function connect() {
      if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
        setTimeout(connect, 5);
        return;
      }
      var channel = new QWebChannel(qt.webChannelTransport, function (channel) {
        resolve(channel.objects.corvane);
      });
      // The host's channel outlives a reload, so answers to the earlier
      // document's calls can reach this one: its calls get ids far from any
      // other document's, and an answer nobody here waits for is dropped.
      channel.execId = Math.floor(Math.random() * Math.pow(2, 50));
      var handleResponse = channel.handleResponse;
      channel.handleResponse = function (message) {
        if (typeof channel.execCallbacks[message.id] === 'function') handleResponse(message);
      };
    })();
  });
  Object.defineProperty(window, '__corvaneBridge', { value: bridge });

  // Calls of this script use negative ids so they never meet the page's own,
  // starting far from an earlier document's (its answers can still come).
  var nextId = -1 - Math.floor(Math.random() * Math.pow(2, 50));
  var pending = {};
  bridge.then(function (host) {
    host.replied.connect(function (id, ok, payload) {
      var p = pending[id];
      if (!p) return;
      delete pending[id];
      if (ok) p.resolve(payload === '' ? null : JSON.parse(payload));
      else p.reject(new Error(payload));
    });
  });
  function call(name, args) {
    return bridge.then(function (host) {
      return new Promise(function (resolve, reject) {
        var id = nextId--;
        pending[id] = { resolve: resolve, reject: reject };
        host.call(id, name, JSON.stringify(args || {}));
      });
    });
  }

  // Drag regions: pressing on an element marked data-drag-region moves the
  // window; a double click there toggles maximized.
  function dragRegion(el) {
    while (el && el.nodeType === 1) {
      if (el.hasAttribute('data-drag-region')) return el;
      el = el.parentElement;
    }
    return null;
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !dragRegion(e.target)) return;
    e.preventDefault();
    if (e.detail === 2) call('window|internal_toggle_maximize');
    else call('window|start_dragging');
  });

  // Links meant for another window open in the user's browser.
  var linkSchemes = { 'http:': 1, 'https:': 1, 'mailto:': 1, 'tel:': 1 };
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try {
      url = new URL(a.href, location.href);
    } catch (err) {
      return;
    }
    if (!linkSchemes[url.protocol]) return;
    e.preventDefault();
    call('opener|open_url', { url: url.href }).catch(function () {});
  });

  // The page's notification object goes through the host's notification service.
  var permission = 'default';
  function HostNotification(title, options) {
    options = options || {};
    call('notification|notify', { options: { title: String(title), body: options.body == null ? undefined : String(options.body) } }).catch(function () {});
  }
  Object.defineProperty(HostNotification, 'permission', {
    get: function () {
      return permission;
    },
  });
  HostNotification.requestPermission = function (cb) {
    return call('notification|request_permission').then(
      function (state) {
        permission = state;
        if (cb) cb(state);
        return state;
      },
      function () {
        return permission;
      },
    );
  };
  call('notification|is_permission_granted').then(
    function (granted) {
      if (granted) permission = 'granted';
    },
    function () {},
  );
  window.Notification = HostNotification;
})();
