/** Boot: loads the interface's font in every weight it uses, installs the
 * focus traps' visible Tab, and creates the application in the page's root
 * element. */
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { installTrapTab } from "./components/trapTab";
import { App } from "./shell/App";

// Each weight of the font comes in two faces (Arabic and Latin) that the web
// view otherwise fetches the first time a text needs one, in the middle of
// a screen's first drawing; all six are asked for at once, ahead of use.
for (const weight of [400, 500, 700]) {
  void document.fonts?.load(`${weight} 16px "Tovren Arabic Sans"`, "عA").catch(() => undefined);
}

installTrapTab();
const root = document.getElementById("root");
if (root) createRoot(root).render(<App />);
