// The design-document and SQL tabs join the right pane.
import { paneViews } from "../shell/RightPane";
import { DocTab } from "./DocTab";
import { SqlTab } from "./SqlTab";

paneViews.doc = DocTab;
paneViews.sql = SqlTab;
