// Inline script of the splash page: the globe starts once the whole page, libraries included, has
// loaded.
import { startGlobe } from './globe';

window.addEventListener('load', () => {
  void startGlobe(window);
});
