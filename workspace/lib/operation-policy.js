'use strict';

// Decides whether the reference server approves an operation at all. The real
// product's server decides with the agent's context; this stand-in refuses
// chosen operation types, and command lines that match a pattern, so demos
// and tests can exercise the refusal path.

class OperationPolicy {
  constructor({ refuseTypes = [], refuseCommandsMatching = null } = {}) {
    this.update({ refuseTypes, refuseCommandsMatching });
  }

  // Replaces the rules. Throws a TypeError (or the RegExp SyntaxError) for
  // rules of the wrong shape, leaving the previous rules in place.
  update({ refuseTypes = [], refuseCommandsMatching = null }) {
    if (!Array.isArray(refuseTypes) || !refuseTypes.every((t) => typeof t === 'string')) {
      throw new TypeError('refuseTypes must be a list of strings');
    }
    if (refuseCommandsMatching !== null && typeof refuseCommandsMatching !== 'string') {
      throw new TypeError('refuseCommandsMatching must be a string or null');
    }
    const pattern = refuseCommandsMatching === null ? null : new RegExp(refuseCommandsMatching);
    this.refuseTypes = new Set(refuseTypes);
    this.refuseCommandsPattern = pattern;
  }

  // operation: the authorized message as read by json-reader.
  refuses(operation) {
    const type = stringMember(operation, 'type');
    if (type !== null && this.refuseTypes.has(type)) return true;
    const command = stringMember(operation, 'command');
    return command !== null && this.refuseCommandsPattern !== null && this.refuseCommandsPattern.test(command);
  }
}

function stringMember(object, name) {
  const member = object.members.get(name);
  return member !== undefined && member.kind === 'string' ? member.value : null;
}

// Reads the comma-separated QUILLON_WORKSPACE_REFUSE_TYPES value.
function refuseTypesFromEnvironment(value) {
  if (!value) return [];
  return value
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

module.exports = { OperationPolicy, refuseTypesFromEnvironment };
