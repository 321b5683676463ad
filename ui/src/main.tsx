/** Boot: creates the application in the page's root element. */
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { App } from "./shell/App";

const root = document.getElementById("root");
if (root) createRoot(root).render(<App />);
