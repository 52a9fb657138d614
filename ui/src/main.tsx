import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { nameConfiguredService } from "./i18n/messages";
import { Root } from "./root/App";
import "./faces/faces";
import "./styles.css";
import "./kit/kit.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);

void nameConfiguredService();
