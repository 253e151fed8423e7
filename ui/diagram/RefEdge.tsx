// Reference edges and the crow's-foot markers at their ends.

import { BaseEdge, getSmoothStepPath, type Edge, type EdgeProps } from "@xyflow/react";
import { markerId, markerNames, type MarkerName, type RefEdgeData } from "./model";

export type RefFlowEdge = Edge<RefEdgeData, "ref">;

export function RefEdge(props: EdgeProps<RefFlowEdge>) {
  const [path] = getSmoothStepPath({
    sourceX: props.sourceX,
    sourceY: props.sourceY,
    sourcePosition: props.sourcePosition,
    targetX: props.targetX,
    targetY: props.targetY,
    targetPosition: props.targetPosition,
    borderRadius: 8,
    offset: 32,
  });
  const style = props.selected
    ? { stroke: "var(--edge-selected)", strokeWidth: 2.5, filter: "drop-shadow(0 0 3px var(--edge-selected))" }
    : { stroke: "var(--edge)", strokeWidth: 1.5, ...(props.data?.inferred ? { strokeDasharray: "6 4" } : {}) };
  return (
    <BaseEdge id={props.id} path={path} markerStart={props.markerStart} markerEnd={props.markerEnd} style={style} />
  );
}

function Marker({ name, selected }: { name: MarkerName; selected: boolean }) {
  return (
    <marker
      id={markerId(name, selected)}
      viewBox="0 0 24 20"
      refX={24}
      refY={10}
      markerWidth={24}
      markerHeight={20}
      markerUnits="userSpaceOnUse"
      orient="auto-start-reverse"
    >
      <g fill="none" stroke={selected ? "var(--edge-selected)" : "var(--edge)"} strokeWidth={selected ? 2.5 : 1.5}>
        <path d={name.endsWith("many") ? "M24 2L12 10L24 18 M12 10H24" : "M20 3V17"} />
        {name.startsWith("zero") ? <circle cx={6} cy={10} r={4} fill="var(--surface)" /> : <path d="M8 3V17" />}
      </g>
    </marker>
  );
}

/** The six marker definitions, rendered once inside the canvas container. */
export function EdgeMarkers() {
  return (
    <svg className="edge-markers" aria-hidden="true" style={{ position: "absolute", width: 0, height: 0 }}>
      <defs>
        {markerNames.flatMap((name) => [
          <Marker key={name} name={name} selected={false} />,
          <Marker key={`${name}-s`} name={name} selected />,
        ])}
      </defs>
    </svg>
  );
}
