// The application root. It grows into the workbench (toolbar, tabs, source
// pane, right pane, dialogs) as those views land.
export function App() {
  return (
    <div className="app">
      <header className="toolbar">
        <span className="brand">Quarvel</span>
        <span className="toolbar-spacer" />
      </header>
      <main className="workbench" />
    </div>
  );
}
