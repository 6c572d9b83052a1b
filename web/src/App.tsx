// The main page's root; the application shell replaces this placeholder.
export function App() {
  return <main className="app-root">Brinewell</main>;
}
