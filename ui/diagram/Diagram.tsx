// The diagram as the workbench mounts it: once, for all document tabs.

import { ReactFlowProvider } from "@xyflow/react";
import { DiagramCanvas, type DiagramProps } from "./DiagramCanvas";

export type { DiagramProps };

/** The canvas inside the context of its canvas library. */
export function Diagram(props: DiagramProps) {
  return (
    <ReactFlowProvider>
      <DiagramCanvas {...props} />
    </ReactFlowProvider>
  );
}
