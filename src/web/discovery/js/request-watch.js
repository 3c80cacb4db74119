// Runs in the page's own world: tells our scripts when one of the page's requests has
// completed, since pictures often arrive with them. Only an event on the document crosses
// over; the page learns nothing of ours.
(function () {
  'use strict';
  function done() { document.dispatchEvent(new CustomEvent('kivel-page-request-done')); }
  var Request = window.XMLHttpRequest;
  if (Request && !Request.prototype.send.__kivelWatched) {
    var send = Request.prototype.send;
    var watched = function () {
      var request = this;
      var own = request.onreadystatechange;
      request.onreadystatechange = function () {
        if (own) own.apply(this, arguments);
        if (request.readyState === 4 && request.status >= 200 && request.status <= 299) done();
      };
      return send.apply(this, arguments);
    };
    watched.__kivelWatched = true;
    Request.prototype.send = watched;
  }
  var pageFetch = window.fetch;
  if (pageFetch && !pageFetch.__kivelWatched) {
    var fetchWatched = function () {
      return pageFetch.apply(this, arguments).then(function (response) {
        done();
        return response;
      });
    };
    fetchWatched.__kivelWatched = true;
    window.fetch = fetchWatched;
  }
})
