// Inline script of the splash page: provisioning starts once the document's content has loaded.
import { startProvisioning } from './provisioning';

document.addEventListener('DOMContentLoaded', () => {
  void startProvisioning(window);
});
