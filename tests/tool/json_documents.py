"""What the schema checks of the tool's JSON documents share: a validator
for a schema, and a document the tool writes, checked against it."""
import json
import subprocess
import sys

import jsonschema


def validator_for(schema):
    """The validator of `schema`, after checking the schema itself."""
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    return validator_class(schema)


def checked_document(validator, tool, command, args, status):
    """What `tool COMMAND --json ARGS` writes, which must exit with `status`
    and hold to the schema; ends the check with the reason otherwise."""
    run = subprocess.run([tool, command, "--json", *args], capture_output=True, text=True)
    named = " ".join(args)
    if run.returncode != status:
        sys.exit(f"kestrel {command} --json {named}: status {run.returncode}, not {status}\n"
                 f"{run.stderr}")
    doc = json.loads(run.stdout)
    error = jsonschema.exceptions.best_match(validator.iter_errors(doc))
    if error is not None:
        # The deepest cause, not the whole document: oneOf reports the
        # failure of each branch.
        while error.context:
            error = jsonschema.exceptions.best_match(error.context)
        sys.exit(f"{named}: not valid at {list(error.absolute_path)}: {error.message[:300]}")
    return doc
