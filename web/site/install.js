// Every page of the site: the service worker (sw.js beside the pages, their folder its
// scope) keeps all of the site's files after one visit, so that the pages open and play
// offline and can be installed as apps (each page names its manifest).
'use strict';

if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('sw.js')
    .then(() => navigator.serviceWorker.ready)
    // Builds of the site no open page uses any more are let go.
    .then((registration) => registration.active?.postMessage('tidy'))
    .catch((error) => console.error(`The pages cannot be kept for offline use: ${error.message}`));
}
