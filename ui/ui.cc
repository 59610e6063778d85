// The main window as a local web UI.
