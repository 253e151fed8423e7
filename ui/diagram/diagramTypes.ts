// The node and edge kinds the canvas registers.

import type { EdgeTypes, NodeTypes } from "@xyflow/react";
import { GroupAreaNode } from "./GroupAreaNode";
import { RefEdge } from "./RefEdge";
import { TableNode } from "./TableNode";

export const diagramNodeTypes = { table: TableNode, groupArea: GroupAreaNode } as unknown as NodeTypes;
export const diagramEdgeTypes = { ref: RefEdge } as unknown as EdgeTypes;
