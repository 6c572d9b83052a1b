// The browser tests' page of the page's own parts: ?states shows the sidebar and the data-import
// tiles in the states of long work (longWork.tsx), anything else one data view over rows the test
// hands it (dataViews.tsx).
if (new URLSearchParams(location.search).has('states')) void import('./longWork');
else void import('./dataViews');
