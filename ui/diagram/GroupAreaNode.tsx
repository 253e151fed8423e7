// The shaded area behind a table group's cards.

import type { Node, NodeProps } from "@xyflow/react";
import { memo } from "react";
import type { GroupAreaData } from "./model";

export type GroupAreaFlowNode = Node<GroupAreaData, "groupArea">;

function GroupAreaView({ data }: NodeProps<GroupAreaFlowNode>) {
  // The colour was checked when the node was built; only "#" and hex digits get here.
  const style = data.color
    ? { borderColor: data.color, background: `color-mix(in srgb, ${data.color} 10%, transparent)` }
    : undefined;
  return (
    <div className="group-area" style={style}>
      <span className="group-label">{data.name}</span>
    </div>
  );
}

export const GroupAreaNode = memo(GroupAreaView);
