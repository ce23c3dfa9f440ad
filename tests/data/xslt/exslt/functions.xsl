<?xml version="1.0"?>
<!-- func:function defines an XPath function in the stylesheet itself -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:func="http://exslt.org/functions" xmlns:my="urn:example:staff"
    extension-element-prefixes="func" exclude-result-prefixes="my">
  <xsl:output method="text"/>
  <func:function name="my:initials">
    <xsl:param name="name"/>
    <func:result select="concat(substring($name, 1, 1), substring(substring-after($name, ' '), 1, 1))"/>
  </func:function>
  <func:function name="my:yearly">
    <xsl:param name="monthly"/>
    <xsl:choose>
      <xsl:when test="$monthly &gt; 5000"><func:result select="$monthly * 13"/></xsl:when>
      <xsl:otherwise><func:result select="$monthly * 12"/></xsl:otherwise>
    </xsl:choose>
  </func:function>
  <xsl:template match="/">
    <xsl:for-each select="/staff/person">
      <xsl:value-of select="concat(my:initials(.), ' ', my:yearly(@salary), '&#10;')"/>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
