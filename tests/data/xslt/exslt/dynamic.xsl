<?xml version="1.0"?>
<!-- dyn:evaluate and dyn:map: expressions given as text -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:dyn="http://exslt.org/dynamic" exclude-result-prefixes="dyn">
  <xsl:output method="xml"/>
  <xsl:param name="filter" select="&quot;person[@dept = 'HR']&quot;"/>
  <xsl:template match="/staff">
    <dynamic count="{dyn:evaluate(concat('count(', $filter, ')'))}">
      <xsl:for-each select="dyn:evaluate($filter)"><match id="{@id}"/></xsl:for-each>
      <xsl:for-each select="dyn:map(person, 'string-length(.)')"><length><xsl:value-of select="."/></length></xsl:for-each>
      <total><xsl:value-of select="sum(dyn:map(person, '@salary * 12'))"/></total>
    </dynamic>
  </xsl:template>
</xsl:stylesheet>
