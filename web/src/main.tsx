import { createRoot } from "react-dom/client";
import "../styles/app.css";
import { App } from "./app/App";
import { startConsoleClearing } from "./app/consoleClear";

startConsoleClearing();
createRoot(document.getElementById("root")!).render(<App />);
